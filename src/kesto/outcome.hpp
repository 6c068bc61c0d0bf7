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
    reserved_name,     // in the form of the tool's own hidden names
    windows_reserved,  // a name Windows cannot hold as a file of its own
    control_refused,   // control bytes, where the system refuses them
    // Notes of a name a break writes: what it is written as, and why.
    drive_removed,
    root_removed,
    drive_and_root_removed,
    control_bytes,
    no_such_directory,
    read_only,
    permission_denied,
    cannot_be_created,
    changed,        // what stood at the name changed while the run worked
    displaced,      // the same, and what stood there is now under a hidden name
    not_kesto,      // a container without the signature
    no_count,       // a list that does not begin with a count
    count_above,    // a list whose count is above 65535
    count_below,    // a list whose count is below 0
    list_ends,      // a list that ends before its count of names
    names_after,    // names after the count, not packed
    many_after,     // more names after the count than are counted: counted no further
    much_after,     // more bytes after the count than are read: read no further
    unstorable,     // a name in a Unicode list with a letter code page 437 lacks: the name is its UTF-8
    not_listable,   // a stored name a list file cannot carry (white space, CR, 0x1A)
    packed_noted,   // packed as listed, though a break refuses the name or writes it elsewhere: a note only
    group_not_kept, // replaced, but the old group could not be given: a note only
    set_uid_not_kept, // replaced, but not the old owner's, so without the set-uid bit: a note only
    attributes_not_kept, // replaced, but an extended attribute could not pass: a note only
    in_use,         // another run holds the file
    changed_while_packed,
    cannot_be_read,
    // What a failure left, said before "Read error!" or "Write error!".
    header_cut_short,
    directory_cut_short,
    cut_short,            // a member: not all its bytes there
    cut_short_kept,       // the same, and the file that stood there kept its bytes
    partly_written,       // a new file that took only some of its bytes
    kept_old,             // the file that stood there kept its bytes
    not_written,          // a new container: nothing was left
    left_incomplete,      // written where it stood, and not finished
    not_forced,           // in place, but not forced to disk
    not_removed,          // a hidden name left behind after a file took its place
    left_behind,          // an unfinished copy could not be removed
};

// Notes tell what was done; every other line says something was not.
inline bool is_note(Reason r) {
    switch (r) {
        case Reason::packed_noted:
        case Reason::drive_removed:
        case Reason::root_removed:
        case Reason::drive_and_root_removed:
        case Reason::control_bytes:
        case Reason::group_not_kept:
        case Reason::set_uid_not_kept:
        case Reason::attributes_not_kept: return true;
        default: return false;
    }
}

// One line; each kind is made by the constructor named for it, which says
// what the line carries beside the name.
class Passed {
public:
    // A reason that carries nothing else, and the system's, where it gave one.
    static Passed because(std::string name, Reason reason, Error cause = Error::none) {
        return Passed(std::move(name), reason, 0, 0, {}, cause);
    }
    // A list that ends after `read` of its `promised` names.
    static Passed list_ends(std::string name, std::uint64_t read, std::uint64_t promised) {
        return Passed(std::move(name), Reason::list_ends, read, promised, {}, Error::none);
    }
    // `after` names behind a list's count of `counted`, not packed.
    static Passed names_after(std::string name, std::uint64_t after, std::uint64_t counted) {
        return Passed(std::move(name), Reason::names_after, after, counted, {}, Error::none);
    }
    // More than `bound` names behind a list's count of `counted`: counted no further.
    static Passed many_after(std::string name, std::uint64_t bound, std::uint64_t counted) {
        return Passed(std::move(name), Reason::many_after, bound, counted, {}, Error::none);
    }
    // More than `bound` bytes behind a list's count of `counted`: read no further.
    static Passed much_after(std::string name, std::uint64_t bound, std::uint64_t counted) {
        return Passed(std::move(name), Reason::much_after, bound, counted, {}, Error::none);
    }
    // A container's directory that ends after `read` of its `entries`.
    static Passed directory_cut_short(std::string name, std::uint64_t read, std::uint64_t entries, Error cause) {
        return Passed(std::move(name), Reason::directory_cut_short, read, entries, {}, cause);
    }
    // A member of which `there` of its `size` bytes were there, made a file;
    // _kept where the file that stood at its name kept its bytes instead.
    static Passed cut_short(std::string name, std::uint64_t there, std::uint64_t size, Error cause = Error::none) {
        return Passed(std::move(name), Reason::cut_short, there, size, {}, cause);
    }
    static Passed cut_short_kept(std::string name, std::uint64_t there, std::uint64_t size, Error cause = Error::none) {
        return Passed(std::move(name), Reason::cut_short_kept, there, size, {}, cause);
    }
    // A new file that took `written` of its `size` bytes.
    static Passed partly_written(std::string name, std::uint64_t written, std::uint64_t size, Error cause) {
        return Passed(std::move(name), Reason::partly_written, written, size, {}, cause);
    }
    // What stood at the name changed, and is now under the hidden name `to`.
    static Passed displaced(std::string name, std::string to) {
        return Passed(std::move(name), Reason::displaced, 0, 0, std::move(to), Error::none);
    }
    // The unfinished copy `copy` beside the name could not be removed.
    static Passed left_behind(std::string name, std::string copy) {
        return Passed(std::move(name), Reason::left_behind, 0, 0, std::move(copy), Error::none);
    }
    // A member written as `path`, its drive or root taken off (`removed` says which).
    static Passed written_as(std::string name, Reason removed, std::string path) {
        Passed p(std::move(name), removed, 0, 0, {}, Error::none);
        p.written_as_path = std::move(path);
        return p;
    }
    // A listed name packed though a break will say `then` of it: a refusal,
    // or the removal of a drive or root, the member then written as `path`.
    static Passed packed_noted(std::string name, Reason then, std::string path = {}) {
        Passed p(std::move(name), Reason::packed_noted, 0, 0, {}, Error::none);
        p.break_says = then;
        p.written_as_path = std::move(path);
        return p;
    }

    std::string name;  // as stored or listed, not yet made fit to show
    Reason reason;
    std::uint64_t count = 0;    // names, entries or bytes: read, there, written or after the count
    std::uint64_t of = 0;       // the whole `count` is part of: promised, counted, the size
    std::string hidden_name;    // where what stood there went, or the copy left behind
    std::string written_as_path;            // the name a member is written as, its drive or root taken off
    Reason break_says = Reason::not_found;  // of a name packed with a note: what a break will say
    Error cause = Error::none;  // the system's reason, where it gave one

private:
    Passed(std::string n, Reason r, std::uint64_t count_, std::uint64_t of_, std::string hidden, Error c)
        : name(std::move(n)), reason(r), count(count_), of(of_), hidden_name(std::move(hidden)), cause(c) {}
};

struct Outcome {
    std::vector<Passed> passed_over;  // in the order met
    std::optional<Passed> refused;    // the run could do nothing, and why
    bool write_failed = false;        // a file could not take all its bytes, or be made for want of resources
    bool read_failed = false;         // bytes the run needed were not there
    bool out_of_memory = false;       // a build got no copy buffer and stopped
    bool build_stopped = false;       // a listed file not the one measured, or a container changed at the commit
    Error cause = Error::none;        // why the container could not be written, where the system said

    void pass_over(std::string name, Reason reason) { passed_over.push_back(Passed::because(std::move(name), reason)); }
    void say(Passed line) { passed_over.push_back(std::move(line)); }
    static Outcome refusal(std::string name, Reason reason) {
        Outcome o;
        o.refused = Passed::because(std::move(name), reason);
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
        build_stopped |= later.build_stopped;
        if (cause == Error::none) cause = later.cause;
        return *this;
    }
    // Whether a build must stop: it cannot write the container its list asks for.
    bool stopped() const { return write_failed || read_failed || out_of_memory || build_stopped; }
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
// failure when creating), else the reason the name is passed over. Nothing
// found when reading is "not found": whoever holds the path asks whether
// its directory part is what is missing.
Reason reason_for(Error error, Doing doing);

// `name` passed over for the error, or the run's failure.
Outcome passed_over(const std::string& name, Error error, Doing doing);
// The run refused for `name` and the error, or the run's failure.
Outcome refused(const std::string& name, Error error, Doing doing);

}  // namespace kesto
