// The one copy loop of the tool: a range of one descriptor to a position of
// another, through a heap block, chunk by chunk, holes kept as holes.
#pragma once

#include <cstdint>

#include "platform/heap.hpp"

namespace kesto {

// What becomes of the bytes a source does not have.
enum class ShortRead {
    pad_with_nuls,  // the destination still gets the whole length, NULs for the missing bytes
    stop,           // the destination gets only the bytes there are
};

struct CopyResult {
    bool short_read = false;  // the source had fewer bytes than the length
    bool write_failed = false;
};

// Copies `length` bytes from `from` at `from_at` to `to` at `to_at`, in
// chunks of the buffer's size. A `from` of -1 has no bytes at all. Where
// `from` may hold holes, its holes are skipped and left as holes in `to`,
// which must hold nothing from `to_at` on.
CopyResult copy_range(int from, std::uint64_t from_at, bool from_may_have_holes, int to, std::uint64_t to_at,
                      DWORD length, ShortRead policy, const HeapBlock& buffer);

}  // namespace kesto
