// System threads, one implementation per backend: what the workers are made of.
#pragma once

#include <cstdint>

namespace kesto {

// The processors this process may run on, at least 1.
unsigned processor_count();

// A system thread. start_thread is false where none can be had.
struct Thread {
    std::uintptr_t native = 0;
};
bool start_thread(Thread& thread, void (*run)(void*), void* argument);
void join_thread(Thread& thread);

}  // namespace kesto
