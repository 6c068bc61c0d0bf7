// The parts of a "/"-separated relative directory path, as every backend's
// walk beneath a directory enters them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesto {

// Takes the next directory to enter off the front of `path`: empty parts
// and "." name none and are passed over. Nothing once `path` is used up. A
// ".." is handed back for the caller to step back or refuse.
inline std::optional<std::string> next_path_part(std::string_view& path) {
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!part.empty() && part != ".") return std::string(part);
    }
    return std::nullopt;
}

}  // namespace kesto
