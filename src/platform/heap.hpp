// The heap the copies draw on: a fixed capacity that reports its free
// memory, as the DOS heap did, and gives the copy buffers the tool holds. A
// break's copies may each hold a block at once; the blocks together stay
// within the capacity. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kesto {

// The bytes the chunk rule leaves free.
inline constexpr std::uint32_t kChunkReserve = 10000;

// Chunk size for copying `length` bytes with `free_bytes` of heap free: the
// free memory less the reserve, wrapping below zero as unsigned 32-bit
// arithmetic does, capped at the length.
inline std::uint32_t chunk_size(std::uint32_t length, std::uint32_t free_bytes) {
    const std::uint32_t room = free_bytes - kChunkReserve;
    return room > length ? length : room;
}

namespace heap {

// Chunks of 1 MiB: copies run at full speed (larger ones gain little) and
// memory stays small whatever the file sizes.
inline constexpr std::uint32_t kDefaultCapacity = (std::uint32_t{1} << 20) + kChunkReserve;

// The capacity less every block held.
std::uint32_t free_memory();
// The tests' seam: a smaller or larger heap. Takes effect when no block is held.
void set_capacity(std::uint32_t bytes);
std::uint32_t capacity();

}  // namespace heap

// A block of the heap, released when the handle goes; zero-filled as it
// grows, its earlier bytes kept.
class HeapBlock {
public:
    HeapBlock() = default;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    HeapBlock(HeapBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), slot_(other.slot_) {}
    HeapBlock& operator=(HeapBlock&&) = delete;
    ~HeapBlock() { release(); }

    // The most blocks held at once.
    static constexpr std::size_t kMostBlocks = 12;

    // A block of `bytes`; an empty handle when the heap cannot give it
    // (beyond the free memory, where no run of free pages holds it beside
    // the blocks held, or where kMostBlocks are held).
    static HeapBlock obtain(std::uint32_t bytes);

    // What a block holds beyond the bytes it kept: zeros, or whatever its
    // memory last held, for a copy that overwrites every byte it uses.
    enum class Fill { zeros, any };

    // Resizes to `bytes`. Holding nothing, it obtains a block; to 0 it
    // releases. On failure the block is released and false is returned.
    bool resize(std::uint32_t bytes, Fill fill = Fill::zeros);
    // Holding nothing, obtains a block of `bytes` once the heap has room for
    // it, waiting for other threads to give blocks back: false only where the
    // capacity is smaller, or the memory cannot be had. Whoever waits must
    // know that the blocks held will be given back.
    bool obtain_once_free(std::uint32_t bytes, Fill fill = Fill::zeros);
    void release();

    bool held() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }
    std::uint32_t size() const { return size_; }

private:
    // With the heap's lock held: the block at `bytes`, or false and the block as it was.
    bool place(std::uint32_t bytes, Fill fill);

    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::size_t slot_ = 0;  // its place in the heap
};

}  // namespace kesto
