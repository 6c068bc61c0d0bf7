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
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"
#include "platform/staging.hpp"

namespace kesto::posix {

namespace {

// A handler may read a slot only while it is marked in use, and the mark is
// set last. Threads change the table under its lock, which a handler never
// takes: the handlers run on the main thread (every other one blocks the
// signals), and wait for the other threads' naming turns to end before they
// read the table. A worker that removed a displaced file gives its slot back
// by the mark alone.
struct PendingName {
    volatile std::sig_atomic_t in_use = 0;  // read and set through mark() and marked()
    int dir = -1;
    std::array<char, 64> name{};
    // The name is removed only while it holds one of the run's files: the
    // staged file, known by its descriptor while it is open, or the file a
    // commit swapped under the name. What another process put there stays.
    volatile std::sig_atomic_t own_fd = -1;
    volatile std::sig_atomic_t checked = 0;
    dev_t device = 0;
    ino_t own = 0;  // 0: known only by the descriptor
    ino_t replaced = 0;
};
// Enough for the displaced files waiting for a worker as well.
std::array<PendingName, 256> g_pending;

// The mark with the ordering a worker's giving back needs; the compiler's
// own atomics, since <atomic> wants more of the C library than POSIX gives.
bool marked(const PendingName& p) { return __atomic_load_n(&p.in_use, __ATOMIC_ACQUIRE) != 0; }
void mark(PendingName& p, bool in_use) { __atomic_store_n(&p.in_use, in_use ? 1 : 0, __ATOMIC_RELEASE); }
// The handlers are installed once per process, asked afresh after
// forget_process_facts (a harness's child that put the signals back).
std::uint32_t g_handlers_generation = 0;

// The table's lock: a spin, held for a few loads and stores, since a mutex
// is not for code a handler may have interrupted.
int g_table_lock = 0;
struct TableLock {
    TableLock() {
        while (__atomic_test_and_set(&g_table_lock, __ATOMIC_ACQUIRE)) {
        }
    }
    ~TableLock() { __atomic_clear(&g_table_lock, __ATOMIC_RELEASE); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

// Threads other than the main one in a naming turn, and whether a handler
// has begun: from then on no turn begins.
int g_turns = 0;
int g_ending = 0;
// How long a handler waits for the turns in progress: a member's turn takes
// microseconds, a stalled device may hold one for good.
constexpr long kTurnWaitNs = 1000000;
constexpr int kTurnWaitRounds = 2000;

void wait_for_turns() {
    __atomic_store_n(&g_ending, 1, __ATOMIC_SEQ_CST);
    for (int round = 0; round < kTurnWaitRounds && __atomic_load_n(&g_turns, __ATOMIC_SEQ_CST) > 0; ++round) {
        struct timespec pause {0, kTurnWaitNs};
        ::nanosleep(&pause, nullptr);
    }
}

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
    // errno stays the interrupted code's: the signal raised again, blocked
    // while the handler runs, ends the process only once it returns.
    const int saved_errno = errno;
    wait_for_turns();
    for (auto& p : g_pending)
        if (marked(p) && may_remove(p)) ::unlinkat(p.dir, p.name.data(), 0);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved_errno;
}

// Under the table's lock, so that no thread makes a name before the
// handlers that remove it are in place.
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
    for (int round = 0; round < 2; ++round) {
        {
            const TableLock hold;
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
        }
        // Every slot taken: the displaced files waiting for a worker hold
        // some, which their removal gives back.
        if (!give_back_deferred_closes()) break;
    }
    // A name the handlers could not remove is never made.
    errno = ENFILE;
    return -1;
}

void pending_file(int dir, const std::string& name, int fd) {
    const TableLock hold;
    if (PendingName* p = find(dir, name)) p->own_fd = fd;
}

void pending_holds(int dir, const std::string& name, const FileId& own, const FileId& replaced) {
    const TableLock hold;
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
    const TableLock hold;
    if (PendingName* p = find(dir, name)) mark(*p, false);
}

int pending_slot(int dir, const std::string& name) {
    const TableLock hold;
    PendingName* p = find(dir, name);
    return p != nullptr ? static_cast<int>(p - g_pending.data()) : -1;
}

namespace {
pthread_mutex_t g_leftovers_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<Leftover> g_leftovers;
// Leftovers that could not be kept for want of memory: the run still fails.
bool g_leftovers_unnamed = false;
}  // namespace

void remove_leftover(int dir, const char* name) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
    const Error cause = last_error();
    ::pthread_mutex_lock(&g_leftovers_lock);
    try {
        g_leftovers.push_back({name, cause});
    } catch (const std::bad_alloc&) {
        g_leftovers_unnamed = true;
    }
    ::pthread_mutex_unlock(&g_leftovers_lock);
}

void remove_pending_slot(int slot) {
    PendingName& p = g_pending[static_cast<std::size_t>(slot)];
    remove_leftover(p.dir, p.name.data());
    mark(p, false);
}

namespace {
thread_local bool t_in_turn = false;
}  // namespace

bool begin_turn() {
    __atomic_add_fetch(&g_turns, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&g_ending, __ATOMIC_SEQ_CST) == 0) {
        t_in_turn = true;
        return true;
    }
    __atomic_sub_fetch(&g_turns, 1, __ATOMIC_SEQ_CST);
    return false;
}

void end_turn() {
    t_in_turn = false;
    __atomic_sub_fetch(&g_turns, 1, __ATOMIC_SEQ_CST);
}

bool in_turn() { return t_in_turn; }

// The process id, a counter and the clock: no other run picks the same.
std::string unique_hidden_name() {
    static unsigned counter = 0;
    const unsigned number = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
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
    ::pthread_mutex_lock(&posix::g_leftovers_lock);
    std::vector<Leftover> met = std::move(posix::g_leftovers);
    posix::g_leftovers.clear();
    const bool unnamed = std::exchange(posix::g_leftovers_unnamed, false);
    ::pthread_mutex_unlock(&posix::g_leftovers_lock);
    // Unnamed for want of memory: one without a name stands for them.
    if (unnamed) met.push_back({"", Error::no_memory});
    return met;
}

}  // namespace kesto
