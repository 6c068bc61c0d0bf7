// Threads that do work handed to them while the caller goes on: a break's
// copies, and its small members made whole. They are born with the signals
// that remove staged files blocked, so those land on the caller's thread,
// and make staged files only in a naming turn (staging.hpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/threads.hpp"

namespace kesto {

// The copies a break may run at once: DAZIVARI_WORKERS where it is set to a
// number from 1 (every member copied by the caller, one after another) to 8,
// else the processors, 2 to 4 of them, or 1 on a single processor.
unsigned copy_workers();
// Whether DAZIVARI_WORKERS chose the number: then small members too are
// made side by side, wherever the break runs.
bool copy_workers_chosen();

// One piece of work, run once on a worker (or by its owner, where none
// could be had). No virtual call: the sanitizers' check of a virtual table
// needs descriptors, which a run under a tight limit has none of.
class Job {
public:
    explicit Job(void (*work)(Job&)) : work_(work) {}
    void run() { work_(*this); }

private:
    friend class Workers;
    void (*work_)(Job&);
    std::atomic<bool> done_{false};
};

class Workers {
public:
    // Up to `most` threads, each started when first needed.
    explicit Workers(unsigned most);
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Runs what was handed over to its end; the threads end.
    ~Workers();

    // Hands `job` to a worker, which runs it; false where no thread could be
    // had, and the caller runs it itself.
    bool hand_over(Job& job);
    // Whether `job`, handed over, is done: a look, no wait.
    static bool done(const Job& job) { return job.done_.load(std::memory_order_acquire); }
    // Waits until `job`, handed over, is done, at most `wait_ms` milliseconds;
    // whether it is done.
    bool wait_for(Job& job, unsigned wait_ms);

private:
    static void work(void* self);
    void run();

    std::mutex lock_;
    std::condition_variable waiting_;  // a job was handed over, or the end came
    std::condition_variable done_;     // a job is done
    std::deque<Job*> queue_;
    Thread threads_[8];
    unsigned most_;
    unsigned started_ = 0;
    unsigned idle_ = 0;     // workers waiting for a job
    unsigned waiters_ = 0;  // callers waiting for a job to be done
    bool stopping_ = false;
};

}  // namespace kesto
