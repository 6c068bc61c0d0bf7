// Listing what a container holds, without writing any file.
#pragma once

#include <cstdio>

#include "kesto/format.hpp"
#include "kesto/outcome.hpp"

namespace kesto {

// Writes to `out` one line per directory entry of `kesto_name` (name, size,
// offset, and a mark where a break would pass the entry over or find its
// bytes missing), then the number of entries and their total size. Names
// show every byte outside printable ASCII as "?". What a break would pass
// over is passed over here too, so the two end alike.
Outcome list_kesto(LPBYTE kesto_name, std::FILE* out);

}  // namespace kesto
