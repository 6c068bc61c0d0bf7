#include "platform/deferred_close.hpp"

#include <array>
#include <deque>
#include <mutex>
#include <condition_variable>
#include <new>
#include <pthread.h>

namespace kesto {

namespace {

// Enough to keep a device's discards overlapping; more gain nothing.
constexpr std::size_t kWorkers = 8;

// Plain POSIX threads: a thread that cannot be made is an error number, not
// an exception, so a run under tight limits only closes in its own thread.
struct Closer {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<Fd> queue;
    std::array<pthread_t, kWorkers> workers{};
    std::size_t started = 0;
    bool stopping = false;

    ~Closer() { finish(); }

    void finish() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (std::size_t i = 0; i < started; ++i) ::pthread_join(workers[i], nullptr);
        std::lock_guard lock(mutex);
        started = 0;
        stopping = false;
    }

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            work.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            Fd fd = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            fd.reset();
            lock.lock();
        }
    }
};

Closer& closer() {
    static Closer c;
    return c;
}

extern "C" void* run_closer(void* c) {
    static_cast<Closer*>(c)->run();
    return nullptr;
}

}  // namespace

void close_later(Fd fd) {
    Closer& c = closer();
    {
        std::lock_guard lock(c.mutex);
        if (c.started < kWorkers && ::pthread_create(&c.workers[c.started], nullptr, run_closer, &c) == 0) ++c.started;
        if (c.started > 0) {
            try {
                c.queue.push_back(std::move(fd));
            } catch (const std::bad_alloc&) {
                // No room in the queue: closed below, which only waits.
            }
        }
    }
    c.work.notify_one();
    fd.reset();  // no worker or no room: closed here
}

void wait_for_deferred_closes() { closer().finish(); }

}  // namespace kesto
