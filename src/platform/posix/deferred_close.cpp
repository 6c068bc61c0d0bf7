#include "platform/deferred_close.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>

#include "platform/posix/posix.hpp"
#include "platform/threads.hpp"

namespace kesto {

namespace {

// Enough to keep a device's discards overlapping; more gain nothing.
constexpr std::size_t kWorkers = 8;
// Files waiting for a worker; beyond them a file is closed by its caller.
constexpr std::size_t kWaiting = 256;
// The workers are woken once for this many files, which they then share: a
// wake-up per file costs the caller more than most closes do. A large file
// is sent at once, as its blocks are worth freeing early.
constexpr std::size_t kBatch = 16;
constexpr std::uint64_t kLargeFile = std::uint64_t{1} << 20;
// Displaced files are removed here until these first removals show that
// freeing waits (on a device with online discard a removal takes a tenth of
// a millisecond or more, elsewhere a few microseconds): handing them to a
// worker costs more than it saves where freeing is quick.
constexpr int kTimedRemovals = 8;
constexpr std::uint64_t kSlowRemovalNs = 40000;
// A thread of a break's own that removes what it displaced keeps its
// removals up to this mean (a journalled ext4 takes about 35 us): several
// such threads removing side by side beat a hand-over (measured). Above it
// (this machine's discarding disk, about 280 us) only the workers here remove.
constexpr std::uint64_t kDeviceBoundRemovalNs = 100000;

// A file to close, or a displaced file to remove by its pending slot.
struct Item {
    File file;
    int slot = -1;
    void finish() {
        file.reset();
        if (slot >= 0) posix::remove_pending_slot(std::exchange(slot, -1));
    }
};

// Threads of start_thread: one that cannot be made is a false, not an
// exception, so a run under tight limits only closes in its own thread.
struct Closer {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    std::array<Item, kWaiting> queue;  // a ring: nothing to allocate
    std::size_t first = 0;
    std::size_t waiting = 0;
    std::size_t unannounced = 0;  // queued since the workers were last woken
    std::array<Thread, kWorkers> workers{};
    std::size_t started = 0;
    bool stopping = false;
    // How the first removals went, whichever thread made them; read and
    // added to with the compiler's atomics.
    int removals_timed = 0;
    std::uint64_t removal_ns = 0;
    // One finish at a time: two threads short of descriptors may both ask.
    pthread_mutex_t finishing = PTHREAD_MUTEX_INITIALIZER;

    ~Closer() { finish(); }

    // Whether any worker had been started, and so may have held a file.
    bool finish() {
        ::pthread_mutex_lock(&finishing);
        ::pthread_mutex_lock(&mutex);
        stopping = true;
        unannounced = 0;
        ::pthread_cond_broadcast(&work);
        ::pthread_mutex_unlock(&mutex);
        const std::size_t had = started;
        for (std::size_t i = 0; i < had; ++i) join_thread(workers[i]);
        ::pthread_mutex_lock(&mutex);
        started = 0;
        stopping = false;
        ::pthread_mutex_unlock(&mutex);
        ::pthread_mutex_unlock(&finishing);
        return had > 0;
    }

    void run() {
        ::pthread_mutex_lock(&mutex);
        while (true) {
            while (!stopping && waiting == 0) ::pthread_cond_wait(&work, &mutex);
            if (waiting == 0) break;
            Item item = std::move(queue[first]);
            first = (first + 1) % kWaiting;
            --waiting;
            ::pthread_mutex_unlock(&mutex);
            item.finish();
            ::pthread_mutex_lock(&mutex);
        }
        ::pthread_mutex_unlock(&mutex);
    }
};

Closer& closer() {
    static Closer c;
    return c;
}

// A worker is born with the signals that remove staged files blocked (as
// every thread start_thread makes), so they always land on the main thread,
// whose handlers wait for the other threads' naming turns.
bool start_worker(Thread& worker, Closer& c) {
    return start_thread(worker, [](void* closer) { static_cast<Closer*>(closer)->run(); }, &c);
}

// Hands `item` to a worker; false when none can be had or none has room,
// or the workers are being ended.
bool hand_over(Closer& c, Item& item, std::uint64_t length) {
    ::pthread_mutex_lock(&c.mutex);
    if (c.stopping) {
        ::pthread_mutex_unlock(&c.mutex);
        return false;
    }
    if (c.started < kWorkers && start_worker(c.workers[c.started], c)) ++c.started;
    const bool taken = c.started > 0 && c.waiting < kWaiting;
    if (taken) {
        c.queue[(c.first + c.waiting) % kWaiting] = std::move(item);
        ++c.waiting;
        if (++c.unannounced >= kBatch || length >= kLargeFile) {
            c.unannounced = 0;
            ::pthread_cond_broadcast(&c.work);
        }
    }
    ::pthread_mutex_unlock(&c.mutex);
    return taken;
}

}  // namespace

void close_later(File file, std::uint64_t length) {
    Item item{std::move(file)};
    if (!hand_over(closer(), item, length)) item.finish();  // closed here, which only waits
}

namespace posix {

void remove_displaced(int dir, int slot, std::uint64_t length) {
    Closer& c = closer();
    Item item{File(), slot};
    // A worker removes by the name, which only the working directory keeps
    // meaning after the caller has moved on.
    // A large file is worth freeing beside what the caller does next (the
    // directory's sync after a rebuild, say) wherever it is.
    const int timed = __atomic_load_n(&c.removals_timed, __ATOMIC_ACQUIRE);
    const RemovalCost cost = displaced_removal_cost();
    const bool slow = cost == RemovalCost::waits_for_device || (cost == RemovalCost::slow && !posix::in_turn());
    if ((slow || length >= kLargeFile) && dir == AT_FDCWD && hand_over(c, item, length)) return;
    const std::uint64_t start = timed < kTimedRemovals ? posix::monotonic_nanoseconds() : 0;
    item.finish();
    if (start != 0) {
        __atomic_add_fetch(&c.removal_ns, posix::monotonic_nanoseconds() - start, __ATOMIC_RELAXED);
        __atomic_add_fetch(&c.removals_timed, 1, __ATOMIC_RELEASE);
    }
}

}  // namespace posix

void wait_for_deferred_closes() { closer().finish(); }

RemovalCost displaced_removal_cost() {
    Closer& c = closer();
    const int timed = __atomic_load_n(&c.removals_timed, __ATOMIC_ACQUIRE);
    if (timed < kTimedRemovals) return RemovalCost::unknown;
    // A mean: threads removing side by side may time a few more than the first eight.
    const std::uint64_t mean = __atomic_load_n(&c.removal_ns, __ATOMIC_RELAXED) / static_cast<unsigned>(timed);
    if (mean > kDeviceBoundRemovalNs) return RemovalCost::waits_for_device;
    return mean > kSlowRemovalNs ? RemovalCost::slow : RemovalCost::quick;
}

namespace posix {

bool give_back_deferred_closes() {
    const int error = errno;
    const bool held = closer().finish();
    errno = error;
    return held;
}

}  // namespace posix

}  // namespace kesto
