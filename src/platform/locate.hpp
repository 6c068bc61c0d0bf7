// Finding where a file that is to be replaced lives.
#pragma once

#include <optional>
#include <string>

#include "platform/file.hpp"

namespace kesto {

// The directory of the file a name leads to and that file's own name
// there: links are followed (the system's own guards on them apply) and
// stay links. For a name that leads to nothing, its own directory and last
// component.
struct Location {
    File dir;
    std::string leaf;
    std::optional<FileFacts> file;  // the regular file that stands there now
};
// Error::not_regular for anything but a regular file or a free name,
// Error::changed when the file found is not the one its directory names.
Result<Location> locate_file(const char* name);

}  // namespace kesto
