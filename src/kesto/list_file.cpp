#include "kesto/list_file.hpp"

#include <algorithm>
#include <utility>

namespace kesto {

namespace {
constexpr int kEnd = -1;
// Beyond this a count is out of any range the caller accepts.
constexpr std::int64_t kCountCeiling = std::int64_t{1} << 32;
}  // namespace

int ListReader::get() {
    if (pending_ < 0) return text_.get();
    return std::exchange(pending_, -1);
}

std::optional<std::int64_t> ListReader::read_count() {
    int c;
    do {
        c = get();
    } while (is_text_space(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = get();
    }
    std::int64_t value = 0;
    bool any_digit = false;
    while (c >= '0' && c <= '9') {
        value = std::min(value * 10 + (c - '0'), kCountCeiling);
        any_digit = true;
        c = get();
    }
    pending_ = c;  // the byte after the number is the next one read
    if (!any_digit) return std::nullopt;
    return negative ? -value : value;
}

bool ListReader::read_word(Word& word) {
    word.text.clear();
    word.length = 0;
    word.holds_nul = false;
    int c;
    do {
        c = get();
    } while (is_text_space(c));
    if (c == kEnd) return false;
    while (c != kEnd && !is_text_space(c)) {
        if (c == 0) word.holds_nul = true;
        if (word.length < kept_) word.text.push_back(static_cast<char>(c));
        ++word.length;
        c = get();
    }
    // The byte that ended the word is white space, or the end: nothing to keep.
    return true;
}

}  // namespace kesto
