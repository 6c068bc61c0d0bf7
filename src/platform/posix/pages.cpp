/*
 * Maps private anonymous memory, which the kernel hands out zeroed, and turns mmap's MAP_FAILED
 * into null.
 */
#include "platform/pages.hpp"

#include <sys/mman.h>

namespace kesto {

void* take_pages(std::size_t bytes) {
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

void give_back_pages(void* base, std::size_t bytes) { ::munmap(base, bytes); }

}  // namespace kesto
