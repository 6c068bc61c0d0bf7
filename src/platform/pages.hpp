// Memory for the heap's copy blocks, taken from the system in whole pages
// and given back to it at once: the C library's allocator keeps what a
// thread frees for that thread, and a break's workers would leave the
// process holding blocks the heap had long given up.
#pragma once

#include <cstddef>

namespace kesto {

// `bytes` (a multiple of the page size) of zeroed, page-aligned memory;
// null where the system has none to give.
void* take_pages(std::size_t bytes);
// Gives back what take_pages gave, `bytes` as taken.
void give_back_pages(void* base, std::size_t bytes);

}  // namespace kesto
