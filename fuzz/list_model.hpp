// A plain model of a list file read as DOS text: CR dropped, 0x1A ends it,
// words split on white space, a count in front.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

struct ModelList {
    std::optional<std::int64_t> count;
    std::vector<std::string> words;  // whole, however long
};

// The model's own white space, apart from the reader's: space, TAB, LF, VT, FF.
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

inline ModelList read_list(const std::string& raw) {
    std::string text;
    for (const char c : raw) {
        if (c == '\x1A') break;
        if (c != '\r') text += c;
    }
    ModelList r;
    std::size_t i = 0;
    while (i < text.size() && is_white(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Magnitudes beyond 32 bits are clamped to 2^32.
    std::int64_t value = 0;
    const std::size_t digits_from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = std::min<std::int64_t>(value * 10 + (text[i++] - '0'), std::int64_t{1} << 32);
    if (i == digits_from) return r;
    r.count = negative ? -value : value;
    while (true) {
        while (i < text.size() && is_white(text[i])) ++i;
        if (i == text.size()) break;
        const std::size_t from = i;
        while (i < text.size() && !is_white(text[i])) ++i;
        r.words.push_back(text.substr(from, i - from));
    }
    return r;
}

}  // namespace fuzz
