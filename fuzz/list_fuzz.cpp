// The list reader on arbitrary bytes, against a plain model of DOS text:
// CR dropped, 0x1A ends it, words split on white space, a count in front.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "list_reader.hpp"

namespace {

struct Reading {
    std::optional<WORD> count;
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
    std::uint32_t value = 0;
    const std::size_t digits_from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    if (i == digits_from) return r;
    r.count = static_cast<WORD>(negative ? 0u - value : value);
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

// A read-only stream over `bytes`, whatever their length.
std::FILE* open_bytes(std::string& bytes) {
    struct Cursor { std::string* bytes; std::size_t at; };
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, std::size_t n) -> ssize_t {
        auto* cur = static_cast<Cursor*>(c);
        const std::size_t take = std::min(n, cur->bytes->size() - cur->at);
        std::copy_n(cur->bytes->data() + cur->at, take, buf);
        cur->at += take;
        return static_cast<ssize_t>(take);
    };
    io.close = [](void* c) -> int {
        delete static_cast<Cursor*>(c);
        return 0;
    };
    return ::fopencookie(new Cursor{&bytes, 0}, "rb", io);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* f = open_bytes(bytes);
    FUZZ_CHECK(f != nullptr);
    Reading got;
    kesto::DosTextReader reader(f);
    got.count = reader.read_count();
    if (got.count) {
        kesto::DosTextReader::Word w;
        while (reader.read_word(w)) {
            got.words.emplace_back(w.view());
            got.lengths.push_back(w.length);
        }
    }
    std::fclose(f);

    const Reading expected = model(bytes);
    FUZZ_CHECK(got.count == expected.count);
    FUZZ_CHECK(got.words == expected.words);
    FUZZ_CHECK(got.lengths == expected.lengths);
    return 0;
}
