// Text read the way DOS text mode reads it: every CR byte is dropped and a
// 0x1A byte ends the stream. Formatted input reads a decimal number and
// white-space-separated words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kesto {

// Space, TAB, LF, VT and FF.
inline bool is_text_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

class DosTextReader {
public:
    // Reads `fd` from its current position; words keep at most their first
    // `kept` bytes.
    DosTextReader(int fd, std::size_t kept) : fd_(fd), kept_(kept) {}

    // A word: its first bytes, its whole length (a longer word is still
    // consumed whole) and whether it holds a NUL byte.
    struct Word {
        std::string text;
        std::size_t length = 0;
        bool holds_nul = false;
    };

    // A count: an optional sign and decimal digits after white space;
    // reading stops at the first byte that is not a digit. Nothing when no
    // digit follows.
    // Magnitudes beyond 32 bits are clamped to 2^32.
    std::optional<std::int64_t> read_count();
    // The next word; false when the stream has none left.
    bool read_word(Word& word);
    // Whether a read failed (rather than the text ending).
    bool failed() const { return failed_; }

private:
    int get();
    void unget(int c);
    bool refill();

    // A fixed block, as the other block readers: nothing to allocate.
    static constexpr std::size_t kBlockSize = 16 * 1024;
    int fd_;
    std::size_t kept_;
    std::array<unsigned char, kBlockSize> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    int pending_ = -1;
};

}  // namespace kesto
