// Faults at a chosen system call of the library under test. The fuzz
// targets that link faults.cpp are linked with --wrap for each call below,
// so that every call the library makes passes here first: counted by kind
// while a plan is armed, and at the chosen one failed with an error or met
// with a signal, as a full disk, a failing device or a user's ^C would.
#pragma once

#include <cstdint>
#include <functional>

namespace fuzz::faults {

enum class Call : std::uint8_t {
    create,    // an open that may make a file (O_CREAT, O_TMPFILE)
    open,      // any other open
    read,
    write,
    sync,
    truncate,
    link,      // a name given to a file: linkat
    rename,    // renameat, renameat2
    unlink,
    chmod,
    chown,
    set_xattr,
    kinds
};

struct Plan {
    Call call = Call::write;
    std::uint32_t nth = 0;  // the call of that kind it strikes, from 1; 0 never
    int signal = 0;         // raised just before that call, where not 0
    int error = 0;          // else the call fails with this errno
};

// Arms the plan for the calls that follow: until disarm, calls are counted.
void arm(const Plan& plan);
void disarm();
// Whether the armed plan struck.
bool struck();

// Run before every counted call while armed (the call not yet made): a
// target checks there what must hold at every step.
void on_call(std::function<void(Call)> check);

// In a child just forked: the coverage build writes its profile under the
// child's own process id.
void forked();

// Writes the coverage build's profile now: a process a signal ends writes
// none of its own.
void flush_coverage();

}  // namespace fuzz::faults
