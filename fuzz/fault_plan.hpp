// What the fault targets share: a plan read from input bytes, a run in a
// child that a signal may end, and the checks that hold whatever struck.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "faults.hpp"
#include "fuzz_support.hpp"
#include "platform/process.hpp"

namespace fuzz {

// Three plan bytes: the kind of call; a signal (top bit set: SIGINT,
// SIGTERM, SIGHUP) or the error it fails with; which call of that kind.
inline faults::Plan plan_of(std::uint8_t call, std::uint8_t how, std::uint8_t nth) {
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    constexpr int kErrors[] = {EIO, ENOSPC, EDQUOT, EFBIG, EACCES, EPERM, EMFILE, ENFILE, ENOMEM, EINTR, EROFS, EXDEV};
    faults::Plan plan;
    plan.call = static_cast<faults::Call>(call % static_cast<std::uint8_t>(faults::Call::kinds));
    plan.nth = nth + 1u;
    if ((how & 0x80) != 0) {
        plan.signal = kSignals[(how & 0x7F) % 3];
    } else {
        plan.error = kErrors[how % (sizeof kErrors / sizeof kErrors[0])];
    }
    return plan;
}

// How a run in a child ended.
struct ChildEnd {
    bool signalled = false;
    int signal = 0;
    bool struck = false;  // the plan struck and the child lived on
};

// Runs `operation` in a child with the plan armed, as a run started from a
// shell: the cleanup signals at their defaults, the process's facts asked
// afresh. The child is reaped before this returns.
template <class Operation>
ChildEnd run_in_child(const faults::Plan& plan, const std::function<void(faults::Call)>& check, Operation operation) {
    const pid_t child = ::fork();
    FUZZ_CHECK(child >= 0);
    if (child == 0) {
        faults::forked();
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        kesto::forget_process_facts();
        faults::arm(plan);
        faults::on_call(check);
        operation();
        const bool struck = faults::struck();
        faults::disarm();
        faults::flush_coverage();
        std::_Exit(struck ? 3 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) FUZZ_CHECK(errno == EINTR);
    ChildEnd end;
    end.signalled = WIFSIGNALED(status);
    end.signal = end.signalled ? WTERMSIG(status) : 0;
    // Any other end is a fault the child met: a check that failed in it.
    FUZZ_CHECK(end.signalled || (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)));
    end.struck = !end.signalled && WEXITSTATUS(status) == 3;
    return end;
}

// Whether a snapshot key names one of the tool's hidden files.
inline bool hidden(const std::string& key) {
    const std::size_t slash = key.rfind('/');
    return key.compare(slash == std::string::npos ? 0 : slash + 1, 10, ".dazivari-") == 0;
}

}  // namespace fuzz
