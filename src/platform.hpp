// What the DOS runtime gave this program and Linux does not: a heap that
// reports its free memory, and a list file read in DOS text mode. Also the
// small file helpers both operations share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <sys/types.h>

#include "kesto_format.hpp"

// ---------------------------------------------------------------- heap

// The bytes the chunk rule leaves free.
inline constexpr DWORD kChunkReserve = 10000;

// A heap of fixed capacity. Its free memory is the capacity less the bytes
// held in blocks; a request beyond the free memory fails.
namespace heap {

// Chunks of 1 MiB: copies run at full speed (larger ones gain little) and
// memory stays small whatever the file sizes.
inline constexpr DWORD kDefaultCapacity = (DWORD{1} << 20) + kChunkReserve;

void set_capacity(DWORD bytes);
DWORD capacity();
DWORD free_memory();
// The most bytes held at once since the last reset.
DWORD peak_held();
void reset_peak();

}  // namespace heap

// A block of the heap, released when the handle goes.
class HeapBlock {
public:
    HeapBlock() = default;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    HeapBlock(HeapBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    HeapBlock& operator=(HeapBlock&&) = delete;
    ~HeapBlock() { release(); }

    // A zero-filled block; an empty handle when the heap cannot give it.
    static HeapBlock obtain(DWORD bytes);

    // Resizes to `bytes` (zero-filling what is added). Holding nothing, it
    // obtains a block; to 0 it releases. On failure the block is released
    // and false is returned.
    bool resize(DWORD bytes);
    void release();

    bool held() const { return data_ != nullptr; }
    BYTE* data() const { return data_; }
    DWORD size() const { return size_; }

private:
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

// Chunk size for copying `length` bytes with `free_bytes` of heap free: the
// free memory less the reserve, wrapping below zero as unsigned 32-bit
// arithmetic does, capped at the length.
inline DWORD chunk_size(DWORD length, DWORD free_bytes) {
    const DWORD room = free_bytes - kChunkReserve;
    return room > length ? length : room;
}

// ---------------------------------------------------------------- files

// A file descriptor, closed when the handle goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    void reset();
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

// What one fstat tells of an open regular file.
struct FileFacts {
    FileId id{};
    std::uint64_t length = 0;
};

// An existing regular file for reading. Anything else (a directory, a FIFO,
// a device) is not opened, and a FIFO never blocks the caller.
Fd open_file_for_reading(const char* name, FileFacts& facts);
// A regular file for writing, created when missing and never emptied by
// opening, so that the caller can look at it first.
Fd open_file_for_writing(const char* name, FileFacts& facts);

// How many more descriptors this process may hold open, up to `wanted`,
// raising its own soft limit towards the hard one when that helps.
std::size_t descriptor_budget(std::size_t wanted);

// Empties an open file.
bool empty_file(int fd);

// Reads up to `count` bytes at an absolute byte, as many as the file has,
// without moving the file's position; returns how many.
std::size_t read_at(int fd, std::uint64_t position, void* buffer, std::size_t count);
bool write_all(int fd, const void* buffer, std::size_t count);

// Reads a file front to back from `start` through a block of its own,
// leaving the descriptor's position alone.
class BlockReader {
public:
    BlockReader(int fd, std::uint64_t start) : fd_(fd), next_(start) {}
    // False when the file ends before `count` bytes.
    bool read_exact(void* out, std::size_t count);

private:
    static constexpr std::size_t kBlockSize = 16 * 1024;
    int fd_;
    std::uint64_t next_;
    std::array<BYTE, kBlockSize> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Buffered streams, for the list file and the container being built.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_for_reading(const char* name);
// A regular file for reading and writing, created when missing and never
// emptied by opening.
File open_for_update(const char* name, FileFacts& facts);
bool seek_to(std::FILE* f, std::uint64_t position);
bool write_all(std::FILE* f, const void* buffer, std::size_t count);
std::optional<FileId> file_id(std::FILE* f);

// ---------------------------------------------------------------- DOS text

// A stream read the way DOS text mode reads: every CR byte is dropped, a
// 0x1A byte ends the stream. Formatted input reads a decimal number and
// white-space-separated words.
class DosTextReader {
public:
    explicit DosTextReader(std::FILE* f) : file_(f) {}

    // A word: at most the first 12 bytes are kept, a longer word is still
    // consumed whole.
    struct Word {
        std::array<char, kNameCapacity> text{};
        std::size_t length = 0;  // the word's whole length
        bool holds_nul = false;

        bool too_long() const { return length > kNameFieldLength; }
        std::string_view view() const {
            return {text.data(), length < kNameFieldLength ? length : kNameFieldLength};
        }
    };

    // An optional sign and decimal digits, after white space; reading stops
    // at the first byte that is not a digit. Gives the number's low 16 bits,
    // or nothing when no digit follows.
    std::optional<WORD> read_count();
    // The next word; false when the stream has none left.
    bool read_word(Word& word);

private:
    int get();
    void unget(int c);

    std::FILE* file_;
    bool ended_ = false;
    int pending_ = -1;
};

// Space, TAB, LF, VT and FF.
inline bool is_text_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}
