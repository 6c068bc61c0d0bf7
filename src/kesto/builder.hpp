// Building a container from a list file.
#pragma once

#include <cstdint>

#include "kesto/format.hpp"
#include "kesto/outcome.hpp"
#include "platform/window_writer.hpp"

// Writes the container `kesto_name` from the files that `list_name` lists
// (`list_name` may be null), and puts it in place only once it is whole.
kesto::Outcome build_kesto(LPBYTE kesto_name, LPBYTE list_name);

// Appends exactly `size` bytes of the file open as `from` to the data area
// `to`: a file with fewer bytes (or a `from` of -1) is padded with NULs and
// reported as a short read, one with more is cut. Holes stay holes.
kesto::Outcome append_file(int from, bool from_may_have_holes, kesto::WindowWriter& to, DWORD size);
