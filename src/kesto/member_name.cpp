#include "kesto/member_name.hpp"

#include <algorithm>
#include <array>

#include "platform/path_parts.hpp"
#include "platform/utf8.hpp"

namespace kesto {

namespace {

constexpr char kPrintableFirst = 0x20;
constexpr char kPrintableLast = 0x7E;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kLastByte = 0xFF;  // shown blank in code page 437: DOS's hidden-name trick
constexpr unsigned char kFirstHigh = 0x80;

// How the staged copies beside a member's name begin (".dazivari-PID-N-X"):
// a member of that form could be taken for one and removed.
constexpr std::string_view kHiddenPrefix = ".dazivari-";

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool below_space(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return below_space(c) || byte == kDelete || byte == kLastByte;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `a` in any case is `b`, which is in capitals.
bool same_letters(std::string_view a, std::string_view b) {
    // Only `x` is raised to upper case, so `b` must already be in capitals, as the callers'
    // literals are.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == y; });
}

// Whether `each` holds for a part of `path`, as a walk beneath the working
// directory enters them (empty parts and "." name none).
template <class Each>
bool any_part(std::string_view path, Each each) {
    while (const auto part = next_path_part(path))
        if (each(*part)) return true;
    return false;
}

bool has_parent_component(std::string_view path) {
    return any_part(path, [](std::string_view part) { return part == ".."; });
}

bool is_hidden_form(std::string_view part, bool any_case) {
    if (part.size() < kHiddenPrefix.size()) return false;
    const std::string_view front = part.substr(0, kHiddenPrefix.size());
    if (!any_case) return front == kHiddenPrefix;
    std::string capitals(kHiddenPrefix);
    std::transform(capitals.begin(), capitals.end(), capitals.begin(), upper);
    return same_letters(front, capitals);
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
        // A superscript digit is two bytes in UTF-8, so it fails the one-byte test above and is
        // compared as a string.
        if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
    }
    return false;
}

// What Windows would take for something else than a file of this name: a
// device, a stream or a drive (":"), a wildcard or a redirection, or a part
// it stores without its trailing dots and spaces.
bool reserved_on_windows(std::string_view part) {
    constexpr std::string_view kReserved = "<>:\"|?*";
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find_first_of(kReserved) != std::string_view::npos) return true;
    return part.back() == '.' || part.back() == ' ' || is_device(part);
}

// Takes a drive ("C:") and a root (leading separators) off the front.
Removed remove_drive_and_root(std::string& path) {
    const bool drive = path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':';
    if (drive) path.erase(0, 2);
    const auto first = std::min(path.find_first_not_of('/'), path.size());
    path.erase(0, first);
    if (first > 0) return drive ? Removed::drive_and_root : Removed::root;
    return drive ? Removed::drive : Removed::nothing;
}

// `dos_name` with "\\" as "/", and bytes 0x80-0xFF as the letters of
// `page` in UTF-8 (kept as they are without one).
std::string with_separators(std::string_view dos_name, const OemUpperHalf* page) {
    std::string name;
    name.reserve(dos_name.size());
    for (const char c : dos_name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            name += '/';
        } else if (byte >= kFirstHigh && page != nullptr) {
            append_utf8(name, (*page)[byte - kFirstHigh]);
        } else {
            name += c;
        }
    }
    return name;
}

}  // namespace

std::string host_name(std::string_view dos_name, const HostNames& rules) {
    const OemUpperHalf* page = rules.oem != nullptr ? rules.oem : &kCodePage437;
    return with_separators(dos_name, rules.windows ? page : nullptr);
}

std::string text_host_name(std::string_view dos_name) { return with_separators(dos_name, &kCodePage437); }

MemberName read_member_name(std::string_view stored, const HostNames& rules) {
    MemberName m;
    m.path = host_name(stored, rules);
    m.removed = remove_drive_and_root(m.path);
    m.control_bytes = std::any_of(stored.begin(), stored.end(), is_control);
    const std::string_view path = m.path;
    const auto slash = path.rfind('/');
    m.leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    m.directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (has_parent_component(path)) {
        m.verdict = NameVerdict::unsafe;
    } else if (m.leaf.empty() || m.leaf == ".") {
        m.verdict = NameVerdict::empty;
    } else if (any_part(path, [&](std::string_view part) { return is_hidden_form(part, rules.windows); })) {
        m.verdict = NameVerdict::reserved;
    } else if (rules.windows && std::any_of(stored.begin(), stored.end(), below_space)) {
        m.verdict = NameVerdict::control_refused;
    } else if (rules.windows && any_part(path, reserved_on_windows)) {
        m.verdict = NameVerdict::windows_reserved;
    } else {
        m.verdict = NameVerdict::safe;
    }
    return m;
}

Reason refusal_of(NameVerdict verdict) {
    switch (verdict) {
        case NameVerdict::empty: return Reason::empty_name;
        case NameVerdict::reserved: return Reason::reserved_name;
        case NameVerdict::windows_reserved: return Reason::windows_reserved;
        case NameVerdict::control_refused: return Reason::control_refused;
        case NameVerdict::safe:
        case NameVerdict::unsafe: break;
    }
    return Reason::unsafe_name;
}

Reason removal_of(Removed removed) {
    switch (removed) {
        case Removed::drive: return Reason::drive_removed;
        case Removed::root: return Reason::root_removed;
        case Removed::drive_and_root:
        case Removed::nothing: break;
    }
    return Reason::drive_and_root_removed;
}

Outcome notes_of(const std::string& stored, const MemberName& name) {
    Outcome notes;
    if (name.removed != Removed::nothing) notes.say(Passed::written_as(stored, removal_of(name.removed), name.path));
    if (name.control_bytes) notes.pass_over(stored, Reason::control_bytes);
    return notes;
}

std::string listed_word(std::string_view kept, bool longer) {
    std::string out(kept);
    if (longer) out += "...";
    return out;
}

std::string shown_name(std::string_view name) {
    std::string out(name);
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    for (char& c : out)
        if (c < kPrintableFirst || c > kPrintableLast) c = '?';
    return out;
}

std::string listed_name(std::string_view stored, bool letters, const HostNames& rules) {
    const OemUpperHalf& oem = rules.oem != nullptr ? *rules.oem : kCodePage437;
    std::string out;
    for (const char c : stored) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control(c)) {
            out += '?';
        } else if (byte < kFirstHigh) {
            out += c;
        } else if (letters) {
            append_utf8(out, oem[byte - kFirstHigh]);
        } else {
            constexpr std::string_view kHex = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string shown_text(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        bool letter = length > 0 && i + length <= utf8.size();
        for (std::size_t k = 1; letter && k < length; ++k) letter = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        // U+0080 to U+009F are control characters too.
        if (letter && lead == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) letter = false;
        if (letter) {
            out.append(utf8.substr(i, length));
            i += length;
            continue;
        }
        out += shown_name(utf8.substr(i, 1));
        ++i;
    }
    return out;
}

}  // namespace kesto
