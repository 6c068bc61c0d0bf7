#include "kesto/list_text.hpp"

#include "kesto/member_name.hpp"

namespace kesto {

namespace {
// What stands for bytes that are no letter: the code page has no such letter.
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

int ListText::byte() {
    if (held_count_ > 0) return held_[--held_count_];
    if (bytes_read_ >= limit_) {
        // Stopped only where the text goes on.
        if (!stopped_ && bytes_.next_byte() >= 0) stopped_ = true;
        return kEnd;
    }
    const int b = bytes_.next_byte();
    if (b >= 0) ++bytes_read_;
    return b;
}

// A mark tells the form; without one the bytes read are given back.
ListText::Form ListText::read_mark() {
    const int b0 = byte();
    const int b1 = b0 == 0xEF || b0 == 0xFF || b0 == 0xFE ? byte() : kEnd;
    if (b0 == 0xFF && b1 == 0xFE) return Form::utf16le;
    if (b0 == 0xFE && b1 == 0xFF) return Form::utf16be;
    const int b2 = b0 == 0xEF && b1 == 0xBB ? byte() : kEnd;
    if (b2 == 0xBF) return Form::utf8;
    for (const int b : {b2, b1, b0})
        if (b != kEnd) unread(b);
    return Form::dos;
}

// Bytes that are no letter stand for one replacement each, as far as
// they could begin a letter (Unicode's "maximal subpart").
char32_t ListText::next_utf8() {
    const int lead = byte();
    if (lead < 0) return static_cast<char32_t>(kEnd);
    if (lead < 0x80) return static_cast<char32_t>(lead);
    // How many bytes follow the lead, and the range of the first of them:
    // narrower after E0, ED, F0 and F4, which rules out overlong forms,
    // surrogates and what lies beyond Unicode.
    int more = 0;
    int low = 0x80;
    int high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return kReplacement;
    }
    auto c = static_cast<char32_t>(lead & (0x3F >> more));
    for (int i = 0; i < more; ++i) {
        const int b = byte();
        if (b < low || b > high) {
            if (b >= 0) unread(b);  // it may begin the next letter
            return kReplacement;
        }
        c = c << 6 | static_cast<char32_t>(b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

int ListText::unit16() {
    if (held_unit_ >= 0) {
        const int u = held_unit_;
        held_unit_ = -1;
        return u;
    }
    const int first = byte();
    if (first < 0) return kEnd;
    const int second = byte();
    if (second < 0) return static_cast<int>(kReplacement);  // an odd byte at the end
    return form_ == Form::utf16le ? second << 8 | first : first << 8 | second;
}

char32_t ListText::next_utf16() {
    const int u = unit16();
    if (u < 0) return static_cast<char32_t>(kEnd);
    if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
    if (u < 0xD800 || u > 0xDBFF) return static_cast<char32_t>(u);
    const int low = unit16();
    if (low < 0xDC00 || low > 0xDFFF) {
        held_unit_ = low;  // an unpaired high surrogate: what follows is read on its own
        return kReplacement;
    }
    return 0x10000 + (static_cast<char32_t>(u - 0xD800) << 10 | static_cast<char32_t>(low - 0xDC00));
}

ListText::Letter ListText::get() {
    if (form_ == Form::unknown) form_ = read_mark();
    while (!ended_) {
        if (form_ == Form::dos) {
            const int b = byte();
            if (b == kCarriageReturn) continue;
            if (b == kEndOfText || b < 0) break;
            return Letter{b, static_cast<char32_t>(b)};
        }
        const char32_t c = form_ == Form::utf8 ? next_utf8() : next_utf16();
        if (c == static_cast<char32_t>(kEnd)) break;
        if (c == static_cast<char32_t>(kCarriageReturn)) continue;
        const int stored = byte_in_code_page_437(c);
        return Letter{stored < 0 ? kUnstorable : stored, c};
    }
    ended_ = true;
    return Letter{};
}

}  // namespace kesto
