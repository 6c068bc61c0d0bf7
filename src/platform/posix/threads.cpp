#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

#include "platform/posix/posix.hpp"
#include "platform/threads.hpp"

namespace kesto {

unsigned processor_count() {
#if defined(CPU_COUNT)
    // The processors this process may use (taskset), where the system says.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
#if defined(_SC_NPROCESSORS_ONLN)
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<unsigned>(online);
#endif
    return 1;
}

namespace {

struct Start {
    void (*run)(void*);
    void* argument;
};

extern "C" void* run_thread(void* start) {
    const Start s = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    s.run(s.argument);
    return nullptr;
}

}  // namespace

// Born with the signals that remove staged files blocked, as the close
// workers are: they land on the main thread, whose handlers let the other
// threads' naming turns end first.
bool start_thread(Thread& thread, void (*run)(void*), void* argument) {
    Start* start = new (std::nothrow) Start{run, argument};
    if (start == nullptr) return false;
    sigset_t cleanup, before;
    sigemptyset(&cleanup);
    for (const int s : posix::kCleanupSignals) sigaddset(&cleanup, s);
    if (::pthread_sigmask(SIG_BLOCK, &cleanup, &before) != 0) {
        delete start;
        return false;
    }
    pthread_t made{};
    const bool started = ::pthread_create(&made, nullptr, run_thread, start) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        delete start;
        return false;
    }
    thread.native = static_cast<std::uintptr_t>(made);
    return true;
}

void join_thread(Thread& thread) { ::pthread_join(static_cast<pthread_t>(thread.native), nullptr); }

}  // namespace kesto
