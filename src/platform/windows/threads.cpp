/*
 * Runs a plain function on a new thread: start_thread passes it in a heap block that the thread
 * frees, and join_thread waits, then closes the handle, so join only once.
 */
#include <windows.h>

#include <new>

#include "platform/threads.hpp"

namespace kesto {

unsigned processor_count() {
    const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    // Zero means the call failed; the count stays at least 1.
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace {

struct Start {
    void (*run)(void*);
    void* argument;
};

DWORD WINAPI run_thread(LPVOID start) {
    const Start s = *static_cast<Start*>(start);
    // Freed before the call, so nothing leaks if run ends the thread itself.
    delete static_cast<Start*>(start);
    s.run(s.argument);
    return 0;
}

}  // namespace

bool start_thread(Thread& thread, void (*run)(void*), void* argument) {
    Start* start = new (std::nothrow) Start{run, argument};
    if (start == nullptr) return false;
    HANDLE made = ::CreateThread(nullptr, 0, run_thread, start, 0, nullptr);
    if (made == nullptr) {
        // No thread was made to free it.
        delete start;
        return false;
    }
    thread.native = reinterpret_cast<std::uintptr_t>(made);
    return true;
}

void join_thread(Thread& thread) {
    HANDLE h = reinterpret_cast<HANDLE>(thread.native);
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
}

}  // namespace kesto
