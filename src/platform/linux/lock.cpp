// An open file description lock: it belongs to the open file, not to the
// process, so no other descriptor the process closes ends it, and two opens
// within one process exclude each other too.
#include <cerrno>
#include <fcntl.h>

#include "platform/lock.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

Error lock_for_update(const File& file) {
    const int fd = posix::fd_of(file);
    const Error e = posix::lock_whole_file(fd, F_OFD_SETLKW);
    // A kernel older than these locks (3.15): the process's lock.
    if (e == Error::unsupported && errno == EINVAL) return posix::lock_whole_file(fd, F_SETLKW);
    return e;
}

}  // namespace kesto
