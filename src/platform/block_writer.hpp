// Writing a file through a copy buffer, at file offsets that are
// multiples of its size: every write but the first and the last covers the
// buffer whole, which the page cache takes in large pieces. It holds the
// tool's one copy loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/file.hpp"

namespace kesto {

// What becomes of the bytes a source does not have.
enum class ShortRead {
    pad_with_nuls,  // the destination still gets the whole length, NULs for the missing bytes
    stop,           // the destination gets only the bytes there are
};

// Whether a source holds bytes beyond the range copied.
enum class Beyond { none, more, unknown };

class BlockWriter {
public:
    // Writes `file` from `start` on through `buffer`, which must not be
    // empty; with `write_out`, each block written is sent to the disk at
    // once, until the system refuses that once.
    BlockWriter(const File& file, std::span<std::uint8_t> buffer, std::uint64_t start, bool write_out = false);

    Error write(const void* data, std::size_t count);
    // Appends `length` bytes of `from` (or of nothing, when null) from
    // `from_at` on, read straight into the buffer. Holes of a source that
    // may have them stay holes. Returns how many bytes the source had; the
    // rest are padded or left out as `policy` says. A source whose read
    // fails had the bytes before it, and says why (read_error). With `beyond`, it is told
    // whether the source goes on past the range, where that could be seen
    // on the way.
    Result<std::uint64_t> copy_from(const File* from, std::uint64_t from_at, bool from_may_have_holes, std::uint32_t length,
                                    ShortRead policy, Beyond* beyond = nullptr);
    // Writes what the buffer holds; the file then reaches the last byte appended.
    Error flush();
    // Why a read of the last copy's source failed; none where it ended or was whole.
    Error read_error() const { return read_error_; }

    // Told the length of every block written, as it is written.
    std::function<void(std::uint64_t)> on_written;

private:
    Error write_block();
    void place_at(std::uint64_t position);
    std::uint64_t position() const { return base_ + used_; }

    const File& file_;
    std::span<std::uint8_t> buffer_;
    bool write_out_;
    std::uint64_t base_ = 0;     // the file offset of the buffer's first byte
    std::size_t begin_ = 0;      // the first byte of the buffer not yet written
    std::size_t used_ = 0;       // the end of the buffer's bytes
    std::uint64_t reached_ = 0;  // the end of what reached the file
    Error read_error_ = Error::none;
};

}  // namespace kesto
