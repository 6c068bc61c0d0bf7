#include "platform/workers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace kesto {

namespace {
// DAZIVARI_WORKERS's number, or 0.
unsigned chosen_workers() {
    if (const char* set = std::getenv("DAZIVARI_WORKERS"); set != nullptr && *set != '\0') {
        char* end = nullptr;
        const long n = std::strtol(set, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 8) return static_cast<unsigned>(n);
    }
    return 0;
}
}  // namespace

bool copy_workers_chosen() { return chosen_workers() != 0; }

unsigned copy_workers() {
    if (const unsigned n = chosen_workers(); n != 0) return n;
    // Beyond four the copies gain nothing: they wait for the page cache,
    // and small members for the lock of the directory every name is made in.
    const unsigned cores = processor_count();
    return cores <= 1 ? 1 : std::min(cores, 4u);
}

Workers::Workers(unsigned most) : most_(std::min(most, static_cast<unsigned>(std::size(threads_)))) {}

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    waiting_.notify_all();
    for (unsigned i = 0; i < started_; ++i) join_thread(threads_[i]);
}

void Workers::work(void* self) { static_cast<Workers*>(self)->run(); }

void Workers::run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        ++idle_;
        waiting_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // Jobs one after another while there are any: no wake-up between them.
        while (!queue_.empty()) {
            Job* job = queue_.front();
            queue_.pop_front();
            hold.unlock();
            job->run();
            hold.lock();
            job->done_.store(true, std::memory_order_release);
            if (waiters_ > 0) done_.notify_all();
        }
        if (stopping_) return;
    }
}

bool Workers::hand_over(Job& job) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A thread more only while every one started is busy.
        if (idle_ <= queue_.size() && started_ < most_ && start_thread(threads_[started_], &Workers::work, this))
            ++started_;
        if (started_ == 0) return false;
        job.done_.store(false, std::memory_order_relaxed);
        queue_.push_back(&job);
        wake = idle_ > 0;
    }
    if (wake) waiting_.notify_one();
    return true;
}

bool Workers::wait_for(Job& job, unsigned wait_ms) {
    if (done(job)) return true;
    std::unique_lock<std::mutex> hold(lock_);
    ++waiters_;
    const bool finished = done_.wait_for(hold, std::chrono::milliseconds(wait_ms), [&job] { return done(job); });
    --waiters_;
    return finished;
}

}  // namespace kesto
