#include "platform/dos_text.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace kesto {

namespace {
constexpr int kEndOfText = 0x1A;
constexpr int kCarriageReturn = 0x0D;
constexpr int kEnd = -1;
// Beyond this a count is out of any range the caller accepts.
constexpr std::int64_t kCountCeiling = std::int64_t{1} << 32;
}  // namespace

int DosTextReader::get() {
    if (pending_ >= 0) {
        const int c = pending_;
        pending_ = -1;
        return c;
    }
    int c;
    do {
        if (ended_) return kEnd;
        if (begin_ == end_ && !refill()) return kEnd;
        c = block_[begin_++];
    } while (c == kCarriageReturn);
    if (c == kEndOfText) {
        ended_ = true;
        return kEnd;
    }
    return c;
}

bool DosTextReader::refill() {
    ssize_t got;
    do {
        got = ::read(fd_, block_.data(), block_.size());
    } while (got < 0 && errno == EINTR);
    begin_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    failed_ = got < 0;
    ended_ = got <= 0;
    return got > 0;
}

void DosTextReader::unget(int c) {
    if (c != kEnd) pending_ = c;
}

std::optional<std::int64_t> DosTextReader::read_count() {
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
    unget(c);
    if (!any_digit) return std::nullopt;
    return negative ? -value : value;
}

bool DosTextReader::read_word(Word& word) {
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
