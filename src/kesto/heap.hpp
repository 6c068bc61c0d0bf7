// The heap the copies draw on: a fixed capacity that reports its free
// memory, as the DOS heap did, and gives the copy buffers the tool holds.
// Each block is an allocation of its own, exactly its size, so that the
// sanitizers see a copy that runs past it. One thread uses it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "kesto/dos_types.hpp"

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

namespace heap {

// Chunks of 1 MiB: copies run at full speed (larger ones gain little) and
// memory stays small whatever the file sizes.
inline constexpr DWORD kDefaultCapacity = (DWORD{1} << 20) + kChunkReserve;

// The capacity less every block held.
DWORD free_memory();
// The tests' seam: a smaller or larger heap. Takes effect when no block is held.
void set_capacity(DWORD bytes);
DWORD capacity();

}  // namespace heap

// A block of the heap, released when the handle goes.
class HeapBlock {
public:
    HeapBlock() = default;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    HeapBlock(HeapBlock&& other) noexcept : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    HeapBlock& operator=(HeapBlock&&) = delete;
    ~HeapBlock() { release(); }

    // A zero-filled block of `bytes`; an empty handle when the heap cannot
    // give it (beyond the free memory, or the system has no memory for it).
    static HeapBlock obtain(DWORD bytes);

    // What a block holds beyond the bytes it kept: zeros, or whatever its
    // memory held, for a copy that overwrites every byte it uses.
    enum class Fill { zeros, any };

    // Resizes to `bytes`, its earlier bytes kept. Holding nothing, it
    // obtains a block; to 0 it releases. On failure the block is released
    // and false is returned.
    bool resize(DWORD bytes, Fill fill = Fill::zeros);
    void release();

    bool held() const { return data_ != nullptr; }
    BYTE* data() const { return data_.get(); }
    DWORD size() const { return size_; }
    std::span<BYTE> bytes() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<BYTE[]> data_;
    DWORD size_ = 0;
};

}  // namespace kesto
