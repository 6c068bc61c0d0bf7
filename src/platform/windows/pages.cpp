/*
 * Takes zeroed read-write pages from the system and returns them.
 */
#include <windows.h>

#include "platform/pages.hpp"

namespace kesto {

void* take_pages(std::size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// MEM_RELEASE demands size 0: the whole reservation goes.
void give_back_pages(void* base, std::size_t) { ::VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace kesto
