#include "kesto/list_file.hpp"

#include <algorithm>
#include <utility>

#include "platform/utf8.hpp"

namespace kesto {

namespace {
constexpr int kEnd = ListText::kEnd;
// Beyond this a count is out of any range the caller accepts.
constexpr std::int64_t kCountCeiling = std::int64_t{1} << 32;
}  // namespace

ListText::Letter ListReader::get() {
    if (!has_pending_) return text_.get();
    has_pending_ = false;
    return pending_;
}

std::optional<std::int64_t> ListReader::read_count() {
    ListText::Letter c;
    do {
        c = get();
    } while (is_text_space(c.stored));
    bool negative = false;
    if (c.stored == '+' || c.stored == '-') {
        negative = c.stored == '-';
        c = get();
    }
    std::int64_t value = 0;
    bool any_digit = false;
    while (c.stored >= '0' && c.stored <= '9') {
        value = std::min(value * 10 + (c.stored - '0'), kCountCeiling);
        any_digit = true;
        c = get();
    }
    // The letter after the number is the next one read.
    pending_ = c;
    has_pending_ = true;
    if (!any_digit) return std::nullopt;
    return negative ? -value : value;
}

bool ListReader::read_word(Word& word) {
    word.text.clear();
    word.length = 0;
    word.holds_nul = false;
    word.unstorable = false;
    word.written.clear();
    ListText::Letter c;
    do {
        c = get();
    } while (is_text_space(c.stored));
    if (c.stored == kEnd) return false;
    while (c.stored != kEnd && !is_text_space(c.stored)) {
        if (c.stored == 0) word.holds_nul = true;
        if (c.stored == ListText::kUnstorable) word.unstorable = true;
        if (word.length < kept_) {
            word.text.push_back(c.stored == ListText::kUnstorable ? '?' : static_cast<char>(c.stored));
            if (text_.unicode()) {
                append_utf8(word.written, c.written);
            } else {
                word.written.push_back(static_cast<char>(c.stored));
            }
        }
        ++word.length;
        c = get();
    }
    // The byte that ended the word is white space, or the end: nothing to keep.
    return true;
}

}  // namespace kesto
