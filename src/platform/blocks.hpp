// Large reads and writes in place of many small ones.
//
// Their blocks are fixed arrays inside the objects, not heap blocks: they
// exist before any file is touched, so no memory limit can fail them halfway,
// and the heap stays free for the one copy buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kesto {

// Reads a file front to back from `start` through a block of its own,
// leaving the descriptor's position alone.
class BlockReader {
public:
    BlockReader(int fd, std::uint64_t start) : fd_(fd), next_(start) {}
    // False when the file ends (or a read fails) before `count` bytes.
    bool read_exact(void* out, std::size_t count);

private:
    static constexpr std::size_t kBlockSize = 16 * 1024;
    int fd_;
    std::uint64_t next_;
    std::array<std::uint8_t, kBlockSize> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Gathers small writes at consecutive positions into large ones.
class BlockWriter {
public:
    BlockWriter(int fd, std::uint64_t start) : fd_(fd), next_(start) {}
    // False once a write has failed.
    bool write(const void* data, std::size_t count);
    bool flush();

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    int fd_;
    std::uint64_t next_;
    std::array<std::uint8_t, kBlockSize> block_;
    std::size_t used_ = 0;
};

}  // namespace kesto
