// What an operation met that the user must be told of. Operations only
// gather it; the command line says it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace kesto {

// Why a name was passed over, why a run could do nothing, or what a
// failure left: every line a run says after its work.
enum class Reason {
    not_found,
    cannot_be_opened,
    not_regular,
    too_long,
    holds_nul,
    is_container,
    too_large,
    unsafe_name,
    empty_name,
    no_such_directory,
    read_only,
    permission_denied,
    cannot_be_created,
    changed,        // what stood at the name changed while the run worked
    displaced,      // the same, and what stood there is now under `other`
    not_kesto,      // a container without the signature
    no_count,       // a list that does not begin with a count
    count_above,    // a list whose count is above 65535
    count_below,    // a list whose count is below 0
    list_ends,      // a list that ends before its count of names: `first` of `second`
    names_after,    // `first` names after the count of `second`, not packed
    packed_unsafe,  // packed as listed, though a break refuses the name: a note only
    group_not_kept, // replaced, but the old group could not be given: a note only
    in_use,         // another run holds the file
    changed_while_packed,
    cannot_be_read,
    // What a failure left, said before "Read error!" or "Write error!".
    header_cut_short,
    directory_cut_short,  // after `first` of `second` entries
    cut_short,            // a member: `first` of its `second` bytes there
    cut_short_kept,       // the same, and the file that stood there kept its bytes
    partly_written,       // `first` of `second` bytes written
    kept_old,             // the file that stood there kept its bytes
    not_written,          // a new container: nothing was left
    left_incomplete,      // written where it stood, and not finished
    not_forced,           // in place, but not forced to disk
    not_removed,          // a hidden name left behind after a file took its place
    left_behind,          // an unfinished copy could not be removed: it is `other`
};

// Notes tell what was done; every other line says something was not.
inline bool is_note(Reason r) { return r == Reason::packed_unsafe || r == Reason::group_not_kept; }

struct Passed {
    Passed(std::string n, Reason r, std::uint64_t a = 0, std::uint64_t b = 0, std::string o = {}, Error c = Error::none)
        : name(std::move(n)), reason(r), first(a), second(b), other(std::move(o)), cause(c) {}
    std::string name;  // as stored or listed, not yet made fit to show
    Reason reason;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::string other;          // a second name the line gives
    Error cause = Error::none;  // the system's reason, where it gave one
};

struct Outcome {
    std::vector<Passed> passed_over;  // in the order met
    std::optional<Passed> refused;    // the run could do nothing, and why
    bool write_failed = false;        // a file could not take all its bytes, or be made for want of resources
    bool read_failed = false;         // bytes the run needed were not there
    bool out_of_memory = false;       // a build got no copy buffer and stopped
    bool halted = false;              // a build ran short of resources and stopped
    Error cause = Error::none;        // why the container could not be written, where the system said

    void pass_over(std::string name, Reason reason) { passed_over.push_back(Passed{std::move(name), reason}); }
    void say(Passed line) { passed_over.push_back(std::move(line)); }
    static Outcome refusal(std::string name, Reason reason) {
        Outcome o;
        o.refused = Passed{std::move(name), reason};
        return o;
    }
    static Outcome write_failure() {
        Outcome o;
        o.write_failed = true;
        return o;
    }
    static Outcome read_failure() {
        Outcome o;
        o.read_failed = true;
        return o;
    }
    // What a later step met, added to what came before.
    Outcome& operator|=(Outcome&& later) {
        passed_over.insert(passed_over.end(), std::make_move_iterator(later.passed_over.begin()),
                           std::make_move_iterator(later.passed_over.end()));
        if (!refused) refused = std::move(later.refused);
        write_failed |= later.write_failed;
        read_failed |= later.read_failed;
        out_of_memory |= later.out_of_memory;
        halted |= later.halted;
        if (cause == Error::none) cause = later.cause;
        return *this;
    }
    // Whether the run must stop.
    bool stopped() const { return write_failed || out_of_memory || halted; }
};

// A step's result: its value, or what stopped it.
template <class T>
struct Step {
    std::optional<T> value;
    Outcome outcome;
    Step(T v) : value(std::move(v)) {}
    Step(Outcome o) : outcome(std::move(o)) {}
    explicit operator bool() const { return value.has_value(); }
};

// What the step that met an error was doing: the same error means another
// reason when a file is read than when one is made.
enum class Doing { reading, creating };

// The one reading of a platform error: a failure of the run when the
// system ran short (is_resource: a read failure when reading, a write
// failure when creating), else the reason the name is passed over.

// The reason for an error met on the file at `path` (the host's name of
// it): where nothing is found, a missing directory part is said as such.
Reason reason_for(Error error, Doing doing, const std::string& path);

// `name` passed over for the error, or the run's failure.
Outcome passed_over(const std::string& name, Error error, Doing doing);
// The run refused for `name` and the error, or the run's failure.
Outcome refused(const std::string& name, Error error, Doing doing);

}  // namespace kesto
