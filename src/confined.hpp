// Opening directories beneath a root directory, so that no link, however it
// was planted, can lead a write outside it.
#pragma once

#include <string_view>

#include "files.hpp"

namespace kesto {

// The directory `path` (relative, "/"-separated, possibly empty for the root
// itself) beneath `root`, as an O_PATH descriptor. Links inside `path` are
// followed while they stay beneath `root`; with `openat2` missing, every
// link is refused. An empty handle when it cannot be reached; errno tells why.
Fd open_directory_beneath(int root, std::string_view path);

}  // namespace kesto
