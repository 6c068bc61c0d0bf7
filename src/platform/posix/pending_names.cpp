// Hidden files that a signal must not leave behind: the signal handlers
// remove every name in the table, then end the process as the signal would.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"
#include "platform/staging.hpp"

namespace kesto::posix {

namespace {

// A handler may read a slot only while it is marked in use, and the mark is
// set last: the one thread that changes the table may be interrupted at any
// point by a handler, which reads it and never waits. Every field but the
// name is volatile, and the name is written and read by calls, so the
// compiler keeps them in the order the code gives.
struct PendingName {
    volatile std::sig_atomic_t in_use = 0;
    volatile int dir = -1;
    std::array<char, 64> name{};
    // The name is removed only while it holds one of the run's files: the
    // staged file, known by its descriptor while it is open, or the file a
    // commit swapped under the name. What another process put there stays.
    volatile std::sig_atomic_t own_fd = -1;
    volatile std::sig_atomic_t checked = 0;
    volatile dev_t device = 0;
    volatile ino_t own = 0;  // 0: known only by the descriptor
    volatile ino_t replaced = 0;
};
// A run holds a few hidden names at once: a member's staged file, and the
// file a commit displaced until it is removed.
std::array<PendingName, 64> g_pending;

// While the run makes a file at a member's name and enters it in the
// table, a signal waits: until then the handlers could not tell the new
// file from another's. No call is spent on it: the handler leaves the
// signal here and the run raises it once the file is in the table.
volatile std::sig_atomic_t g_held = 0;
volatile std::sig_atomic_t g_deferred = 0;

bool marked(const PendingName& p) { return p.in_use != 0; }
void mark(PendingName& p, bool in_use) { p.in_use = in_use ? 1 : 0; }
// The handlers are installed once per process, asked afresh after
// forget_process_facts (a harness's child that put the signals back).
std::uint32_t g_handlers_generation = 0;

bool may_remove(const PendingName& p) {
    const int fd = p.own_fd;
    if (p.checked == 0 && fd < 0) return true;
    struct stat there {};
    if (::fstatat(p.dir, p.name.data(), &there, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (p.checked != 0 && there.st_dev == p.device && (there.st_ino == p.replaced || there.st_ino == p.own))
        return true;
    struct stat own {};
    return fd >= 0 && ::fstat(fd, &own) == 0 && own.st_dev == there.st_dev && own.st_ino == there.st_ino;
}

extern "C" void remove_pending_and_die(int signal) {
    if (g_held != 0) {
        g_deferred = signal;
        return;
    }
    // errno stays the interrupted code's: the signal raised again, blocked
    // while the handler runs, ends the process only once it returns.
    const int saved_errno = errno;
    for (auto& p : g_pending)
        if (marked(p) && may_remove(p)) ::unlinkat(p.dir, p.name.data(), 0);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved_errno;
}

// Before the first name is made, so that the handlers that remove it are in place.
void install_handlers() {
    if (g_handlers_generation == process_facts_generation()) return;
    for (const int s : kCleanupSignals) {
        struct sigaction old {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // a caller that ignores it keeps ignoring it
        struct sigaction act {};
        act.sa_handler = remove_pending_and_die;
        sigemptyset(&act.sa_mask);
        for (const int t : kCleanupSignals) sigaddset(&act.sa_mask, t);
        ::sigaction(s, &act, nullptr);
    }
    g_handlers_generation = process_facts_generation();
}

PendingName* find(int dir, const std::string& name) {
    for (auto& p : g_pending)
        if (marked(p) && p.dir == dir && name == p.name.data()) return &p;
    return nullptr;
}

}  // namespace

int remember_pending(int dir, const std::string& name) {
    install_handlers();
    for (std::size_t i = 0; i < g_pending.size(); ++i) {
        PendingName& p = g_pending[i];
        if (marked(p)) continue;
        p.dir = dir;
        std::snprintf(p.name.data(), p.name.size(), "%s", name.c_str());
        p.own_fd = -1;
        p.checked = 0;
        mark(p, true);
        return static_cast<int>(i);
    }
    // A name the handlers could not remove is never made.
    errno = ENFILE;
    return -1;
}

void pending_file(int dir, const std::string& name, int fd) {
    if (PendingName* p = find(dir, name)) p->own_fd = fd;
}

void pending_holds(int dir, const std::string& name, const FileId& own, const FileId& replaced) {
    if (PendingName* p = find(dir, name)) {
        p->checked = 0;
        const bool known = own.inode != 0;
        p->device = static_cast<dev_t>(known ? own.device : replaced.device);
        p->own = static_cast<ino_t>(known ? own.inode : 0);
        p->replaced = static_cast<ino_t>(replaced.device == p->device ? replaced.inode : p->own);
        p->checked = 1;
    }
}

void forget_pending(int dir, const std::string& name) {
    if (PendingName* p = find(dir, name)) mark(*p, false);
}

void hold_signals() {
    install_handlers();
    g_held = 1;
}

void release_signals() {
    g_held = 0;
    if (const int signal = g_deferred; signal != 0) remove_pending_and_die(signal);
}

namespace {
std::vector<Leftover> g_leftovers;
// Leftovers that could not be kept for want of memory: the run still fails.
bool g_leftovers_unnamed = false;
}  // namespace

void remove_leftover(int dir, const char* name) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
    const Error cause = last_error();
    try {
        g_leftovers.push_back({name, cause});
    } catch (const std::bad_alloc&) {
        g_leftovers_unnamed = true;
    }
}

// The process id, a counter and the clock: no other run picks the same.
std::string unique_hidden_name() {
    static unsigned counter = 0;
    const unsigned number = ++counter;
    static const int pid = static_cast<int>(::getpid());
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), ".dazivari-%d-%u-%lx", pid, number,
                  static_cast<unsigned long>(now.tv_nsec));
    return text.data();
}

}  // namespace kesto::posix

namespace kesto {

std::vector<Leftover> take_leftovers() {
    std::vector<Leftover> met = std::move(posix::g_leftovers);
    posix::g_leftovers.clear();
    const bool unnamed = std::exchange(posix::g_leftovers_unnamed, false);
    // Unnamed for want of memory: one without a name stands for them.
    if (unnamed) met.push_back({"", Error::no_memory});
    return met;
}

}  // namespace kesto
