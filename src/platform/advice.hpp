// Choices made for speed alone, and hints to the system's cache: they
// change no byte and cannot fail a run.
#pragma once

#include <cstdint>

#include "platform/file.hpp"

namespace kesto {

// Drops the cached pages of the file at the name when none of them waits
// to be written (dropping a dirty one would start its write-out): a file
// about to be replaced stops holding memory the new one needs.
void drop_clean_cache(const File& dir, const char* name);

// Whether starting a file's write-out early pays where it lies; asked once
// for the file, before its first range.
bool write_out_pays(const File& file);

// Starts writing the range to the disk now, so that a final sync has
// little left to do.
void start_write_out(const File& file, std::uint64_t at, std::uint64_t length);

// Whether threads making small files side by side in `dir` gain: only where
// the file system keeps its names in memory alone (tmpfs). Where a name goes
// to a journal or a log, or a removal waits for the device, they wait on one
// another, and one thread naming in turn is faster.
bool names_side_by_side_pay(const File& dir);

}  // namespace kesto
