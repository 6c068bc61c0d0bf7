// What the DOS runtime gave this program and Linux does not: a heap that
// reports its free memory, and a list file read in DOS text mode. Also the
// small file helpers both operations share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/types.h>

#include "kesto_format.hpp"

// ---------------------------------------------------------------- heap

// A heap of fixed capacity. Its free memory is the capacity less the bytes
// held in blocks; a request beyond the free memory fails.
namespace heap {

// About 1 MiB of chunk on top of the reserve the chunk rule keeps free.
inline constexpr DWORD kDefaultCapacity = (DWORD{1} << 20) + 10000;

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
    HeapBlock(HeapBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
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

// The bytes the chunk rule leaves free.
inline constexpr DWORD kChunkReserve = 10000;

// Chunk size for copying `length` bytes with `free_bytes` of heap free: the
// free memory less the reserve, wrapping below zero as unsigned 32-bit
// arithmetic does, capped at the length.
inline DWORD chunk_size(DWORD length, DWORD free_bytes) {
    const DWORD room = free_bytes - kChunkReserve;
    return room > length ? length : room;
}

// ---------------------------------------------------------------- files

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An existing regular file for reading, unbuffered: copies move straight
// between the file and the caller's buffer. Anything else (a directory, a
// FIFO, a device) is not opened, and a FIFO never blocks the caller.
File open_for_copy(const char* name);
// An existing file for buffered reading.
File open_for_reading(const char* name);
// A regular file for buffered reading and writing, created when missing and
// never emptied by opening; the caller decides whether to empty it.
File open_for_update(const char* name);
// A regular file for unbuffered writing, created when missing and never
// emptied by opening; anything else is not opened, and a FIFO never blocks.
File open_for_writing(const char* name);

// Empties an open file and puts its position at its first byte.
bool empty_file(std::FILE* f);

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(std::FILE* f);

// The length of an open file, learnt without reading it.
std::optional<std::uint64_t> file_length(std::FILE* f);

// Positions at an absolute byte, at full width.
bool seek_to(std::FILE* f, std::uint64_t position);
std::optional<std::uint64_t> position_of(std::FILE* f);

// Reads up to `count` bytes, as many as the file has; returns how many.
std::size_t read_some(std::FILE* f, void* buffer, std::size_t count);
// True when all `count` bytes were read.
bool read_exact(std::FILE* f, void* buffer, std::size_t count);
bool write_all(std::FILE* f, const void* buffer, std::size_t count);
// Reads at an absolute byte without moving the stream; what the stream has
// written must have been flushed.
std::size_t read_at(std::FILE* f, std::uint64_t position, void* buffer, std::size_t count);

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
