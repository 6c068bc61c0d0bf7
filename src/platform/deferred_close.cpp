#include "platform/deferred_close.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kesto {

namespace {

// Enough to keep a device's discards overlapping; more gain nothing.
constexpr std::size_t kWorkers = 8;

struct Closer {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<Fd> queue;
    std::vector<std::thread> workers;
    bool stopping = false;

    ~Closer() { finish(); }

    void finish() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (auto& t : workers) t.join();
        std::lock_guard lock(mutex);
        workers.clear();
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

}  // namespace

void close_later(Fd fd) {
    Closer& c = closer();
    try {
        std::lock_guard lock(c.mutex);
        if (c.workers.size() < kWorkers) c.workers.emplace_back([&c] { c.run(); });
        c.queue.push_back(std::move(fd));
    } catch (const std::exception&) {
        // No thread or no memory for one more: closed here, which only waits.
        fd.reset();
        return;
    }
    c.work.notify_one();
}

void wait_for_deferred_closes() { closer().finish(); }

}  // namespace kesto
