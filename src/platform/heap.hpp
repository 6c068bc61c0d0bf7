// The heap the copies draw on: a fixed capacity that reports its free memory,
// as the DOS runtime's heap did.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/dos_types.hpp"

namespace kesto {

// The bytes the chunk rule leaves free.
inline constexpr DWORD kChunkReserve = 10000;

// Chunk size for copying `length` bytes with `free_bytes` of heap free: the
// free memory less the reserve, wrapping below zero as unsigned 32-bit
// arithmetic does, capped at the length.
inline DWORD chunk_size(DWORD length, DWORD free_bytes) {
    const DWORD room = free_bytes - kChunkReserve;
    return room > length ? length : room;
}

// A heap of fixed capacity that gives one block at a time: the tool holds
// one copy buffer at a time, so that is all it needs. Its free memory is the
// capacity less the block held; a request beyond it fails.
namespace heap {

// Chunks of 1 MiB: copies run at full speed (larger ones gain little) and
// memory stays small whatever the file sizes.
inline constexpr DWORD kDefaultCapacity = (DWORD{1} << 20) + kChunkReserve;

// Takes effect when no block is held.
void set_capacity(DWORD bytes);
DWORD capacity();
DWORD free_memory();
// The most bytes held at once since the last reset.
DWORD peak_held();
void reset_peak();

}  // namespace heap

// What a block's new bytes must hold.
enum class Fill {
    zeros,        // zero-filled, earlier bytes kept: the heap's own promise
    overwritten,  // the caller writes before it reads: no fill
};

// The heap's block, released when the handle goes.
class HeapBlock {
public:
    HeapBlock() = default;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    HeapBlock(HeapBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    HeapBlock& operator=(HeapBlock&&) = delete;
    ~HeapBlock() { release(); }

    // A block of `bytes`; an empty handle when the heap cannot give it
    // (beyond the free memory, or another block is held).
    static HeapBlock obtain(DWORD bytes, Fill fill = Fill::zeros);

    // Resizes to `bytes`. Holding nothing, it obtains a block; to 0 it
    // releases. On failure the block is released and false is returned.
    bool resize(DWORD bytes, Fill fill = Fill::zeros);
    void release();

    bool held() const { return data_ != nullptr; }
    BYTE* data() const { return data_; }
    DWORD size() const { return size_; }

private:
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

}  // namespace kesto
