#include "kesto/member_name.hpp"

#include <algorithm>

namespace kesto {

namespace {

constexpr char kPrintableFirst = 0x20;
constexpr char kPrintableLast = 0x7E;

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_parent_component(std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        if (path.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

}  // namespace

std::string host_name(std::string_view dos_name) {
    std::string name(dos_name);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

MemberName read_member_name(std::string_view stored) {
    MemberName m;
    m.path = host_name(stored);
    const std::string_view path = m.path;
    const auto slash = path.rfind('/');
    m.leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    m.directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const bool absolute = !path.empty() && path.front() == '/';
    const bool drive = path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':';
    if (absolute || drive || has_parent_component(path)) {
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
