#include "kesto/member_name.hpp"

#include <algorithm>
#include <array>

#include "platform/path_parts.hpp"
#include "platform/utf8.hpp"

namespace kesto {

namespace {

constexpr char kPrintableFirst = 0x20;
constexpr char kPrintableLast = 0x7E;

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_parent_component(std::string_view path) {
    while (const auto part = next_path_part(path))
        if (*part == "..") return true;
    return false;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == y; });
}

// Windows opens these as devices in every directory, with any extension.
bool is_device(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);  // "NUL .TXT" is NUL
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (same_letters(base, device)) return true;
    // COM0-COM9 and LPT0-LPT9, and with the superscript digits 1, 2 and 3.
    for (const std::string_view port : {"COM", "LPT"}) {
        if (base.size() < 4 || !same_letters(base.substr(0, 3), port)) continue;
        const std::string_view number = base.substr(3);
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
        if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
    }
    return false;
}

// What Windows would take for something else than a file of this name: a
// device, a stream or a drive (":"), a wildcard or a redirection, a control
// byte, or a component it stores without its trailing dots and spaces.
bool unsafe_on_windows(std::string_view path) {
    constexpr std::string_view kReserved = "<>:\"|?*";
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == "." || part == "..") continue;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || kReserved.find(c) != std::string_view::npos) return true;
        if (part.back() == '.' || part.back() == ' ' || is_device(part)) return true;
    }
    return false;
}

}  // namespace

std::string host_name(std::string_view dos_name, const HostNames& rules) {
    std::string name;
    name.reserve(dos_name.size());
    for (const char c : dos_name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            name += '/';
        } else if (byte >= 0x80 && rules.windows) {
            append_utf8(name, (rules.oem != nullptr ? *rules.oem : kCodePage437)[byte - 0x80]);
        } else {
            name += c;
        }
    }
    return name;
}

MemberName read_member_name(std::string_view stored, const HostNames& rules) {
    MemberName m;
    m.path = host_name(stored, rules);
    const std::string_view path = m.path;
    const auto slash = path.rfind('/');
    m.leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    m.directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const bool absolute = !path.empty() && path.front() == '/';
    const bool drive = path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':';
    if (absolute || drive || has_parent_component(path) || (rules.windows && unsafe_on_windows(path))) {
        m.verdict = NameVerdict::unsafe;
    } else if (m.leaf.empty() || m.leaf == ".") {
        m.verdict = NameVerdict::empty;
    } else {
        m.verdict = NameVerdict::safe;
    }
    return m;
}

std::string listed_word(std::string_view kept, bool longer) {
    std::string out(kept);
    if (longer) out += "...";
    return out;
}

std::string shown_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c < kPrintableFirst || c > kPrintableLast) c = '?';
    return out;
}

}  // namespace kesto
