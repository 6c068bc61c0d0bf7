// Files and directories reached by name, relative to a directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.hpp"

namespace kesto {

// The working directory, as the directory names are relative to.
const File& working_directory();

// A file opened, with what the system tells of it.
struct Opened {
    File file;
    FileFacts facts;
};

// An existing regular file for reading, links followed. Anything else (a
// directory, a FIFO, a device) is not opened (Error::not_regular), and a
// FIFO never blocks the caller.
Result<Opened> open_for_reading(const File& dir, const char* name);
// Any file that can be read front to back (a regular file, a pipe, a
// FIFO, whose writer is waited for), links followed; a directory or device
// opens too, for the caller to refuse.
Result<Opened> open_stream_for_reading(const char* name);
// What open_for_reading would find, without opening it: the facts of a
// regular file the process may read.
Result<FileFacts> look_up_for_reading(const File& dir, const char* name);
// What stands at the name: a link itself, never its target.
Result<FileFacts> look_up(const File& dir, const char* name);
// Whether a directory stands at the name, links followed.
Error look_up_for_directory(const File& dir, const char* name);
// Whether the directory part of `path` (before its last "/"), from the
// working directory, is missing or no directory: the system tells a name
// that leads nowhere alike wherever it breaks off.
inline bool directory_part_missing(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    return look_up_for_directory(working_directory(), std::string(path.substr(0, slash)).c_str()) != Error::none;
}
// Whether the process may write the file `facts` found at the name (a link
// itself is not asked about); Error::changed where a backend that must look
// again finds another file there.
Error may_write(const File& dir, const char* name, const FileFacts& facts);

// The regular file at the name for reading and writing where it stands,
// provided it is still the file `expected` names.
Result<File> open_in_place(const File& dir, const char* name, const FileId& expected);

// The directory `path` ("/"-separated, relative, not empty) beneath
// `root`: no link, however planted, leads it outside (Error::outside), and
// where links cannot be checked they are refused (Error::link).
Result<File> open_directory_beneath(const File& root, std::string_view path);

}  // namespace kesto
