// The member-name rule under host rules the input switches: POSIX's, or
// Windows' with code page 437 or an OEM code page of the input's. A plain
// model of what Windows refuses (devices in any part and with any
// extension, streams, wildcards and redirections, trailing dots and spaces,
// control bytes) and of the hidden names must give the rule's verdict, and
// the same host name, directory, leaf, removal and control note; -LIST's
// form of the name must show the code page's letters.
//
// Input: the rules byte (bit 0 Windows; bit 1 an OEM code page of the
// input's, else none: code page 437 then), four pairs of bytes that change
// that page (a byte 0x80-0xFF, and which letter it stands for), then the
// stored name (at most 12 bytes, up to a NUL).
#include <algorithm>
#include <cstdint>
#include <string>

#include "container_model.hpp"
#include "fuzz_support.hpp"
#include "kesto/member_name.hpp"

namespace {

// Letters an OEM code page may have that Windows reads in device names
// (the superscript digits) or that look like what it trims (no-break space).
constexpr char32_t kLetters[] = {0xB9, 0xB2, 0xB3, 0xA0, 0xE9, 0xC7, 0x2022, 0x263A};

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t capital(char32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool is(const std::u32string& part, std::u32string_view word) {
    if (part.size() != word.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (capital(part[i]) != word[i]) return false;
    return true;
}

// A device Windows opens in any directory, whatever follows its first dot.
bool device(const std::u32string& part) {
    std::u32string base = part.substr(0, part.find(U'.'));
    while (!base.empty() && base.back() == U' ') base.pop_back();
    for (const std::u32string_view d : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"})
        if (is(base, d)) return true;
    if (base.size() != 4) return false;
    const std::u32string front = base.substr(0, 3);
    const char32_t n = base[3];
    const bool digit = (n >= U'0' && n <= U'9') || n == 0xB9 || n == 0xB2 || n == 0xB3;
    return digit && (is(front, U"COM") || is(front, U"LPT"));
}

bool windows_refuses(const std::u32string& part) {
    if (part.empty() || part == U"." || part == U"..") return false;
    if (part.find_first_of(U"<>:\"|?*") != std::u32string::npos) return true;
    return part.back() == U'.' || part.back() == U' ' || device(part);
}

struct Model {
    kesto::NameVerdict verdict = kesto::NameVerdict::safe;
    std::string path, directory, leaf;
    kesto::Removed removed = kesto::Removed::nothing;
    bool control = false;
};

Model model(const std::string& stored, bool windows, const kesto::OemUpperHalf& page) {
    // The name as letters: a byte 0x80-0xFF is its code page's letter on
    // Windows, itself elsewhere; "\" separates directories.
    std::u32string letters;
    for (const char c : stored) {
        const auto byte = static_cast<unsigned char>(c);
        letters += c == '\\' ? U'/' : windows && byte >= 0x80 ? page[byte - 0x80] : static_cast<char32_t>(byte);
    }
    Model m;
    const bool drive = letters.size() >= 2 && letters[1] == U':' && capital(letters[0]) >= U'A' && capital(letters[0]) <= U'Z';
    if (drive) letters.erase(0, 2);
    const std::size_t root = std::min(letters.find_first_not_of(U'/'), letters.size());
    letters.erase(0, root);
    m.removed = drive ? (root > 0 ? kesto::Removed::drive_and_root : kesto::Removed::drive)
                      : (root > 0 ? kesto::Removed::root : kesto::Removed::nothing);
    const auto bytes_of = [&](const std::u32string& s) {
        std::string out;
        for (const char32_t c : s) {
            if (windows) {
                append(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    };
    std::vector<std::u32string> parts{U""};
    for (const char32_t c : letters) {
        if (c == U'/') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    m.path = bytes_of(letters);
    m.leaf = bytes_of(parts.back());
    const std::size_t slash = letters.rfind(U'/');
    m.directory = slash == std::u32string::npos ? std::string() : bytes_of(letters.substr(0, slash));
    for (const char c : stored) {
        const auto byte = static_cast<unsigned char>(c);
        m.control = m.control || byte < 0x20 || byte == 0x7F || byte == 0xFF;
    }
    const auto any = [&](auto test) { return std::any_of(parts.begin(), parts.end(), test); };
    const auto hidden = [&](const std::u32string& part) {
        const std::u32string_view prefix = U".dazivari-";
        if (part.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char32_t c = windows ? capital(part[i]) : part[i];
            if (c != (windows ? capital(prefix[i]) : prefix[i])) return false;
        }
        return true;
    };
    const bool below_space = std::any_of(stored.begin(), stored.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    // The first that holds is what the break says.
    if (any([](const std::u32string& p) { return p == U".."; })) {
        m.verdict = kesto::NameVerdict::unsafe;
    } else if (parts.back().empty() || parts.back() == U".") {
        m.verdict = kesto::NameVerdict::empty;
    } else if (any(hidden)) {
        m.verdict = kesto::NameVerdict::reserved;
    } else if (windows && below_space) {
        m.verdict = kesto::NameVerdict::control_refused;
    } else if (windows && any(windows_refuses)) {
        m.verdict = kesto::NameVerdict::windows_reserved;
    }
    return m;
}

// -LIST's form with letters: control bytes as "?", the rest as the code page's letters.
std::string listed(const std::string& stored, const kesto::OemUpperHalf& page) {
    std::string out;
    for (const char c : stored) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == 0xFF) {
            out += '?';
        } else if (byte < 0x80) {
            out += c;
        } else {
            append(out, page[byte - 0x80]);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 9;
    if (size < kHead) return -1;
    kesto::OemUpperHalf page = kesto::kCodePage437;
    for (std::size_t i = 0; i < 4; ++i)
        page[data[1 + 2 * i] & 0x7F] = kLetters[data[2 + 2 * i] % (sizeof kLetters / sizeof kLetters[0])];
    const bool windows = (data[0] & 1) != 0;
    const bool own_page = (data[0] & 2) != 0;
    const kesto::HostNames rules{windows, own_page ? &page : nullptr};
    const kesto::OemUpperHalf& letters = own_page ? page : kesto::kCodePage437;

    std::string stored(reinterpret_cast<const char*>(data) + kHead, std::min<std::size_t>(size - kHead, 12));
    stored = stored.substr(0, stored.find('\0'));

    const kesto::MemberName got = kesto::read_member_name(stored, rules);
    const Model want = model(stored, windows, letters);
    if (got.verdict != want.verdict || got.path != want.path || got.directory != want.directory || got.leaf != want.leaf ||
        got.removed != want.removed || got.control_bytes != want.control) {
        std::fprintf(stderr, "\"%s\": verdict %d, path \"%s\", removed %d; the model says %d, \"%s\", %d\n", stored.c_str(),
                     static_cast<int>(got.verdict), got.path.c_str(), static_cast<int>(got.removed),
                     static_cast<int>(want.verdict), want.path.c_str(), static_cast<int>(want.removed));
        __builtin_trap();
    }
    // Where names are bytes, the break's own model reads the name alike.
    if (!windows) FUZZ_CHECK(static_cast<int>(fuzz::read_name(stored).verdict) == static_cast<int>(got.verdict));
    FUZZ_CHECK(kesto::listed_name(stored, true, rules) == listed(stored, letters));
    return 0;
}
