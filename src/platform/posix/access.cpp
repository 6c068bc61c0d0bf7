// What stands at a name a file is to replace, and whether it may be
// written: the plain forms.
#include <fcntl.h>
#include <unistd.h>

#include "platform/names.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

Result<FileFacts> look_up(const File& dir, const char* name) {
    return posix::facts_at(posix::fd_of(dir), name, false);
}

Error may_write(const File& dir, const char* name, const FileFacts&) {
    return posix::write_access(posix::fd_of(dir), name);
}

}  // namespace kesto
