// A plain model of a list file: without a mark, DOS text (CR dropped, 0x1A
// ends it); after a UTF-8 or UTF-16 mark, Unicode text whose letters are
// stored as code page 437 bytes (CR dropped, 0x1A a letter); words split on
// white space, a count in front.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kesto/member_name.hpp"

namespace fuzz {

struct ModelList {
    std::optional<std::int64_t> count;
    std::vector<std::string> words;        // the bytes stored, whole however long; "?" for a letter the page lacks
    std::vector<std::u32string> letters;   // each word's letters as written (code points, or DOS bytes)
    std::vector<bool> unstorable;          // whether the word holds a letter the page lacks
    bool unicode = false;                  // whether the list had a mark
};

// The model's own white space, apart from the reader's: space, TAB, LF, VT, FF.
inline bool is_white(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }
inline bool is_white(char c) { return is_white(static_cast<char32_t>(static_cast<unsigned char>(c))); }

inline std::string utf8_of(const std::u32string& letters) {
    std::string out;
    for (const char32_t c : letters) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        const unsigned lead[] = {0, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(lead[more] | c >> (6 * more));
        for (int k = more - 1; k >= 0; --k) out += static_cast<char>(0x80 | (c >> (6 * k) & 0x3F));
    }
    return out;
}

constexpr char32_t kReplacement = 0xFFFD;

// The letter UTF-8 bytes from `at` give, and how many bytes it takes: a
// well-formed sequence is the letter it encodes; otherwise the longest
// start of one that could still be completed stands for one replacement.
inline char32_t utf8_letter(const std::string& s, std::size_t at, std::size_t& taken) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Whether s[at, at + k) begins a well-formed sequence: completed with the
    // least or the greatest continuation bytes, one of the two decodes.
    const auto decodes = [](std::string seq, char32_t& out) {
        const auto lead = static_cast<unsigned char>(seq[0]);
        const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (n == 0 || seq.size() != n || lead > 0xF4) return false;
        char32_t c = n == 1 ? lead : lead & (0xFFu >> (n + 1));
        for (std::size_t i = 1; i < n; ++i) {
            if ((static_cast<unsigned char>(seq[i]) & 0xC0) != 0x80) return false;
            c = c << 6 | (static_cast<unsigned char>(seq[i]) & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        out = c;
        return true;
    };
    for (std::size_t n = 4; n >= 1; --n) {
        char32_t c = 0;
        if (at + n <= s.size() && decodes(s.substr(at, n), c)) {
            taken = n;
            return c;
        }
    }
    taken = 1;
    for (std::size_t k = 2; k <= 3 && at + k <= s.size(); ++k) {
        const std::string start = s.substr(at, k);
        const auto lead = byte(at);
        const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (k >= n) break;
        char32_t c = 0;
        if (decodes(start + std::string(n - k, '\x80'), c) || decodes(start + std::string(n - k, '\xBF'), c)) taken = k;
        else break;
    }
    return kReplacement;
}

// The text's letters, and whether it had a mark.
inline std::u32string letters_of(const std::string& raw, bool& unicode) {
    std::u32string out;
    unicode = true;
    if (raw.rfind("\xEF\xBB\xBF", 0) == 0) {
        for (std::size_t i = 3, taken = 0; i < raw.size(); i += taken) out += utf8_letter(raw, i, taken);
    } else if (raw.rfind("\xFF\xFE", 0) == 0 || raw.rfind("\xFE\xFF", 0) == 0) {
        const bool little = raw[0] == '\xFF';
        std::vector<std::uint32_t> units;
        for (std::size_t i = 2; i < raw.size(); i += 2) {
            if (i + 1 == raw.size()) {
                units.push_back(kReplacement);  // an odd byte at the end
                break;
            }
            const auto a = static_cast<unsigned char>(raw[i]);
            const auto b = static_cast<unsigned char>(raw[i + 1]);
            units.push_back(static_cast<std::uint32_t>(little ? (b << 8 | a) : (a << 8 | b)));
        }
        for (std::size_t i = 0; i < units.size(); ++i) {
            const std::uint32_t u = units[i];
            const bool high = u >= 0xD800 && u <= 0xDBFF;
            const bool low_next = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
            if (high && low_next) {
                out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                out += kReplacement;
            } else {
                out += static_cast<char32_t>(u);
            }
        }
    } else {
        unicode = false;
        for (const char c : raw) {
            if (c == '\x1A') break;
            out += static_cast<char32_t>(static_cast<unsigned char>(c));
        }
    }
    out.erase(std::remove(out.begin(), out.end(), U'\r'), out.end());
    return out;
}

// The byte a Unicode letter is stored as, or -1 where code page 437 lacks it.
inline int stored_byte(char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    const auto at = std::find(kesto::kCodePage437.begin(), kesto::kCodePage437.end(), c);
    return at == kesto::kCodePage437.end() ? -1 : static_cast<int>(0x80 + (at - kesto::kCodePage437.begin()));
}

inline ModelList read_list(const std::string& raw) {
    ModelList r;
    const std::u32string text = letters_of(raw, r.unicode);
    std::size_t i = 0;
    while (i < text.size() && is_white(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Magnitudes beyond 32 bits are clamped to 2^32.
    std::int64_t value = 0;
    const std::size_t digits_from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = std::min<std::int64_t>(value * 10 + static_cast<std::int64_t>(text[i++] - '0'), std::int64_t{1} << 32);
    if (i == digits_from) return r;
    r.count = negative ? -value : value;
    while (true) {
        while (i < text.size() && is_white(text[i])) ++i;
        if (i == text.size()) break;
        const std::size_t from = i;
        while (i < text.size() && !is_white(text[i])) ++i;
        const std::u32string letters = text.substr(from, i - from);
        std::string stored;
        bool lacks = false;
        for (const char32_t c : letters) {
            const int b = r.unicode ? stored_byte(c) : static_cast<int>(c);
            lacks = lacks || b < 0;
            stored += b < 0 ? '?' : static_cast<char>(b);
        }
        r.words.push_back(stored);
        r.letters.push_back(letters);
        r.unstorable.push_back(lacks);
    }
    return r;
}

}  // namespace fuzz
