// Reading a file through a block of its own: large reads in place of many
// small ones. The block is taken from the heap when the reader is made and
// is a speed-up only: without it every read goes to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.hpp"

namespace kesto {

class BlockReader {
public:
    // Reads `file` front to back from `start` on.
    BlockReader(const File& file, std::uint64_t start, std::size_t block_size);

    // False when the file ends (or a read fails) before `count` bytes.
    bool read_exact(void* out, std::size_t count);
    // The next byte, or -1 at the end.
    int next_byte();
    // Whether a read failed, rather than the file ending, and why.
    bool failed() const { return failed_ != Error::none; }
    Error error() const { return failed_; }

    // The bytes [at, at + count) of the file, when one block read from `at`
    // holds them whole; null otherwise. The front-to-back reading is not
    // meant to be mixed with this.
    const std::uint8_t* view(std::uint64_t at, std::size_t count);
    // Whether the block holds those bytes now: a view of them reads nothing,
    // and leaves every earlier view valid.
    bool holds(std::uint64_t at, std::size_t count) const {
        return count <= size_ && at >= next_ - end_ && at + count <= next_;
    }

private:
    bool refill();

    const File& file_;
    std::uint64_t next_;  // the file offset of the byte after the block's
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t size_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Error failed_ = Error::none;
};

}  // namespace kesto
