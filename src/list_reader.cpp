/*
 * Opens a text file as a buffered stream and parses a number and words from it byte by byte.
 * read_count and read_word take each byte from get, which drops CRs and turns a 0x1A byte or the
 * real end into a lasting EOF. A one-byte push-back lets read_count return the byte that stopped
 * it. The reader borrows the stream, so the File must outlive it.
 */
#include "list_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kesto {

namespace {
constexpr int kEndOfText = 0x1A;
constexpr int kCarriageReturn = 0x0D;
}  // namespace

File open_text_for_reading(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    File f(::fdopen(fd, "rb"));
    // fdopen takes the descriptor over only when it succeeds, so a failure has to close it here.
    if (!f) ::close(fd);
    return f;
}

int DosTextReader::get() {
    if (pending_ >= 0) {
        const int c = pending_;
        pending_ = -1;
        return c;
    }
    if (ended_) return EOF;
    int c;
    do {
        c = getc_unlocked(file_);
    } while (c == kCarriageReturn);
    if (c == EOF || c == kEndOfText) {
        ended_ = true;
        return EOF;
    }
    return c;
}

void DosTextReader::unget(int c) {
    if (c != EOF) pending_ = c;
}

std::optional<WORD> DosTextReader::read_count() {
    int c;
    do {
        c = get();
    } while (is_text_space(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = get();
    }
    // Only the low 16 bits are kept, so the sum may wrap freely.
    WORD value = 0;
    bool any_digit = false;
    while (c >= '0' && c <= '9') {
        // 65537 comes out as 1: 6553 * 10 + 7, less 65536.
        value = static_cast<WORD>(value * 10u + static_cast<unsigned>(c - '0'));
        any_digit = true;
        c = get();
    }
    unget(c);
    if (!any_digit) return std::nullopt;
    return negative ? static_cast<WORD>(0u - value) : value;
}

bool DosTextReader::read_word(Word& word) {
    word = Word{};
    int c;
    do {
        c = get();
    } while (is_text_space(c));
    if (c == EOF) return false;
    while (c != EOF && !is_text_space(c)) {
        if (c == 0) word.holds_nul = true;
        if (word.length < kNameFieldLength) word.text[word.length] = static_cast<char>(c);
        ++word.length;
        c = get();
    }
    // The byte that ended the word is white space, or the end: nothing to keep.
    return true;
}

}  // namespace kesto
