// What the process sets up before it touches a file.
#pragma once

#include <cstddef>

namespace kesto {

// Gives descriptors 0, 1 and 2 to /dev/null where they are closed, so no
// file the tool opens can take their place.
void ensure_standard_descriptors();

// A file size limit or a closed pipe must fail a write, not kill the process
// between two files: SIGXFSZ and SIGPIPE are ignored.
void ignore_write_signals();

// Grows the stack now, as deep as the operations go, while a failure can
// still be said: under an address-space limit the kernel may refuse to grow
// it later, and the process would die of SIGSEGV midway. False when it
// cannot be grown.
bool reserve_stack();

// Raises this process's soft limit on descriptors towards the hard one, so
// that `wanted` more can be held; returns how many may be held.
std::size_t raise_descriptor_limit(std::size_t wanted);

}  // namespace kesto
