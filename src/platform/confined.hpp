// Opening directories beneath a root directory, so that no link, however it
// was planted, can lead a write outside it.
#pragma once

#include <string_view>

#include "platform/fd.hpp"

namespace kesto {

// The directory `path` (relative, "/"-separated, possibly empty for the root
// itself) beneath `root`, as an O_PATH descriptor. Links inside `path` are
// followed while they stay beneath `root`; with `openat2` missing, every
// link is refused. When it cannot be reached, the error tells why.
Opened open_directory_beneath(int root, std::string_view path);

}  // namespace kesto
