// Closing files off the caller's path. The last close of an unlinked file
// frees its blocks, which on a disk with online discard waits for the
// device: a run that replaces many files need not wait for each in turn.
#pragma once

#include <cstdint>

#include "platform/file.hpp"

namespace kesto {

// Closes `file`, of `length` bytes, on a worker thread, or here when no
// worker can be had.
void close_later(File file, std::uint64_t length);
// Returns once every file handed over is closed; the workers end.
void wait_for_deferred_closes();

}  // namespace kesto
