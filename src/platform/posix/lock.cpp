// A process's record lock: the only exclusive lock POSIX.1-2008 has.
#include <fcntl.h>

#include "platform/lock.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

Error lock_for_update(const File& file) {
    return posix::lock_whole_file(posix::fd_of(file), F_SETLKW);
}

}  // namespace kesto
