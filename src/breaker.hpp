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

}  // namespace kesto
