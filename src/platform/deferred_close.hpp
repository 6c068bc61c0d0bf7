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

// What the run's first removals of displaced files showed: quick; slow
// enough that the main thread's removals go to the workers here; or so slow
// that it waits for the device (online discard), where the workers here
// remove every displaced file. Unknown until enough were timed.
enum class RemovalCost { unknown, quick, slow, waits_for_device };
RemovalCost displaced_removal_cost();

}  // namespace kesto
