// Hints to the system's cache: they change no byte and cannot fail a run.
#pragma once

#include <cstdint>

#include "platform/file.hpp"

namespace kesto {

// Starts writing the range to the disk now, so that a final sync has
// little left to do. False where the system refuses it for this file (or
// has no such call): it is then not asked again.
bool start_write_out(const File& file, std::uint64_t at, std::uint64_t length);
// Gives the file's cached pages back to the system (its clean ones; the
// others are started on their way to the disk): for a file about to be
// replaced, whose bytes no one will read again.
void forget_cached(const File& file);

}  // namespace kesto
