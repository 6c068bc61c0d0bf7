// The list file, read the way DOS text mode reads: every CR byte is dropped
// and a 0x1A byte ends the stream. Formatted input reads a decimal number
// and white-space-separated words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "kesto_format.hpp"

namespace kesto {

// Space, TAB, LF, VT and FF.
inline bool is_text_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file for buffered reading.
File open_text_for_reading(const char* name);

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

}  // namespace kesto
