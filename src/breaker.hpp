// Breaking a container into its member files.
#pragma once

#include "kesto_format.hpp"

// Writes every member of the container `kesto_name` to a file under its
// stored name, in the current directory. Reports nothing.
void break_kesto(LPBYTE kesto_name);

// False for a name that would reach outside the current directory: an
// absolute name, one with a drive, or one with a ".." component ("/" and
// "\" both separate).
bool is_safe_member_name(const char* name);
