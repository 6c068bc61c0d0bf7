// The list file's grammar: a decimal count, then white-space-separated
// names, read from DOS text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kesto/dos_text.hpp"

namespace kesto {

// Space, TAB, LF, VT and FF.
inline bool is_text_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

class ListReader {
public:
    // Reads `file` from its first byte; words keep at most their first `kept` bytes.
    ListReader(const File& file, std::size_t kept) : text_(file), kept_(kept) {}

    // A word: its first bytes, its whole length (a longer word is still
    // consumed whole) and whether it holds a NUL byte.
    struct Word {
        std::string text;
        std::size_t length = 0;
        bool holds_nul = false;
    };

    // A count: an optional sign and decimal digits after white space;
    // reading stops at the first byte that is not a digit. Nothing when no
    // digit follows. Magnitudes beyond 32 bits are clamped to 2^32.
    std::optional<std::int64_t> read_count();
    // The next word; false when the text has none left.
    bool read_word(Word& word);
    // Whether a read failed (rather than the text ending).
    bool failed() const { return text_.failed(); }

private:
    int get();

    DosText text_;
    std::size_t kept_;
    int pending_ = -1;
};

}  // namespace kesto
