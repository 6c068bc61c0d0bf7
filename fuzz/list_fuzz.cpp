// The list reader on arbitrary bytes, against a plain model of DOS text:
// CR dropped, 0x1A ends it, words split on white space, a count in front.
#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/dos_text.hpp"

namespace {

struct Reading {
    std::optional<std::int64_t> count;
    std::vector<std::string> words;  // as kept: at most 12 bytes
    std::vector<std::size_t> lengths;
};

// The model's own white space, apart from the reader's: space, TAB, LF, VT, FF.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

Reading model(const std::string& raw) {
    std::string text;
    for (const char c : raw) {
        if (c == '\x1A') break;
        if (c != '\r') text += c;
    }
    Reading r;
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
        r.words.push_back(text.substr(from, std::min<std::size_t>(i - from, 12)));
        r.lengths.push_back(i - from);
    }
    return r;
}

// A descriptor over `bytes`, read from its start.
int open_bytes(const std::string& bytes) {
    const int fd = ::memfd_create("list", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const int fd = open_bytes(bytes);
    FUZZ_CHECK(fd >= 0);
    Reading got;
    kesto::DosTextReader reader(fd, 12);
    got.count = reader.read_count();
    if (got.count) {
        kesto::DosTextReader::Word w;
        while (reader.read_word(w)) {
            got.words.emplace_back(w.text);
            got.lengths.push_back(w.length);
        }
    }
    ::close(fd);

    const Reading expected = model(bytes);
    FUZZ_CHECK(got.count == expected.count);
    FUZZ_CHECK(got.words == expected.words);
    FUZZ_CHECK(got.lengths == expected.lengths);
    return 0;
}
