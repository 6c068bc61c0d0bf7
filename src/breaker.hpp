// Breaking a container into its member files.
#pragma once

#include <string_view>

#include "kesto_format.hpp"
#include "outcome.hpp"

// Writes every member of the container `kesto_name` to a file under its
// stored name, beneath the current directory.
kesto::Outcome break_kesto(LPBYTE kesto_name);

namespace kesto {

// False for a name that would reach outside the current directory: an
// absolute name, one with a drive, or one with a ".." component ("/" and
// "\" both separate).
bool is_safe_member_name(std::string_view name);

// The last component of a member's host name: the file the breaker makes.
// Empty for an empty name or one ending in "/", which is passed over.
inline std::string_view member_leaf(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace kesto
