// The list file's grammar: a decimal count, then white-space-separated
// names, read from the list's text (DOS bytes, or Unicode after a mark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kesto/list_text.hpp"

namespace kesto {

// Space, TAB, LF, VT and FF.
inline bool is_text_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

class ListReader {
public:
    // Reads `file` from its first byte; words keep at most their first `kept` bytes.
    ListReader(const File& file, std::size_t kept) : text_(file), kept_(kept) {}

    // A word: the bytes stored for its first letters, its whole length in
    // letters (a longer word is still consumed whole), whether it holds a
    // NUL byte, and whether it holds a letter the container cannot store.
    // `written` is its first letters as the list holds them: UTF-8 in a
    // Unicode list, the bytes themselves in a DOS one.
    struct Word {
        std::string text;
        std::size_t length = 0;
        bool holds_nul = false;
        bool unstorable = false;
        std::string written;
    };

    // A count: an optional sign and decimal digits after white space;
    // reading stops at the first byte that is not a digit. Nothing when no
    // digit follows. Magnitudes beyond 32 bits are clamped to 2^32.
    std::optional<std::int64_t> read_count();
    // The next word; false when the text has none left.
    bool read_word(Word& word);
    // Whether a read failed (rather than the text ending).
    bool failed() const { return text_.failed(); }
    // Whether the list is Unicode text, so that `written` is UTF-8.
    bool unicode() const { return text_.unicode(); }
    // From now on at most `bytes` more bytes of the list are read.
    void stop_after(std::uint64_t bytes) { text_.stop_after(bytes); }
    // Whether reading stopped there, before the list's end.
    bool stopped() const { return text_.stopped(); }

private:
    ListText::Letter get();

    ListText text_;
    std::size_t kept_;
    ListText::Letter pending_;
    bool has_pending_ = false;
};

}  // namespace kesto
