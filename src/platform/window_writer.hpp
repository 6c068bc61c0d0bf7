// Writes a run of files into one file through a window of the heap that
// lies at file offsets that are multiples of its size. Each file is read
// straight into its place in the window, and every write but the first and
// the last covers the window whole: the page cache then takes it in large
// pieces, which misaligned writes would split.
#pragma once

#include <cstdint>

#include "platform/copy.hpp"
#include "platform/heap.hpp"

namespace kesto {

class WindowWriter {
public:
    // Writes to `fd` from `start` on through `window`; with `write_out`, each
    // window written is also sent to the disk at once, so that a final fsync
    // has little left to do.
    WindowWriter(int fd, const HeapBlock& window, std::uint64_t start, bool write_out);

    // Appends exactly `size` bytes of `from` (from its first byte): a file
    // with fewer (or a `from` of -1) is padded with NULs, one with more is cut.
    CopyResult append(int from, DWORD size);
    // The same for a file that may hold holes, which stay holes.
    CopyResult append_with_holes(int from, DWORD size);
    // Writes what the window holds.
    bool flush();

private:
    bool write_window();
    void place_at(std::uint64_t position);

    int fd_;
    const HeapBlock& window_;
    bool write_out_;
    std::uint64_t base_ = 0;  // the file offset of the window's first byte
    std::size_t begin_ = 0;   // the first byte of the window not yet written
    std::size_t used_ = 0;    // the end of the window's bytes
};

}  // namespace kesto
