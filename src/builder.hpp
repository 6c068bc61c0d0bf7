// Building a container from a list file.
#pragma once

#include <cstdio>

#include "kesto_format.hpp"

// Writes the container `kesto_name` from the files that `list_name` lists.
// `list_name` may be null. Reports nothing; ends the process with status 1
// when no copy buffer can be had.
void build_kesto(LPBYTE kesto_name, LPBYTE list_name);

// Appends exactly `size` bytes of the file open as `from` to `to`: a file
// with fewer bytes (or a `from` of -1) is padded with NULs, one with more is
// cut.
void append_file(int from, std::FILE* to, DWORD size);
