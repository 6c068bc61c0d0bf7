// What an operation met that the user must be told of. Operations only
// gather it; the command line says it.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace kesto {

// Why a name was passed over, or why a run could do nothing.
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
    cannot_be_created,
    changed,       // what stood at the name changed while the run worked
    not_kesto,     // a container without the signature
    no_count,      // a list that does not begin with a count
    count_above,   // a list whose count is above 65535
    count_below,   // a list whose count is below 0
    list_ends,     // a list that ends before its count of names
};

struct Passed {
    std::string name;  // as stored or listed, not yet made fit to show
    Reason reason;
    std::size_t read = 0;   // list_ends: the names there were
    std::size_t count = 0;  // list_ends: the names promised
};

struct Outcome {
    std::vector<Passed> passed_over;  // in the order met
    std::optional<Passed> refused;    // the run could do nothing, and why
    bool write_failed = false;        // a file could not take all its bytes, or be made for want of resources
    bool read_failed = false;         // bytes the run needed were not there
    bool out_of_memory = false;       // a build got no copy buffer and stopped
    bool halted = false;              // a build ran short of resources and stopped

    void pass_over(std::string name, Reason reason) { passed_over.push_back(Passed{std::move(name), reason}); }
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
// system ran short (a read failure when reading, a write failure when
// creating), else the reason the name is passed over.
struct Verdict {
    bool resource;
    Reason reason;
};
Verdict verdict_of(Error error, Doing doing);

// `name` passed over for the error, or the run's failure.
Outcome passed_over(const std::string& name, Error error, Doing doing);
// The run refused for `name` and the error, or the run's failure.
Outcome refused(const std::string& name, Error error, Doing doing);

}  // namespace kesto
