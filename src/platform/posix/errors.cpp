// The one table from system error numbers to the tool's words.
#include <cerrno>

#include "platform/posix/posix.hpp"

namespace kesto::posix {

Error error_of(int error_number) {
    switch (error_number) {
        case 0: return Error::none;
        case ENOENT: return Error::not_found;
        case ENOTDIR: return Error::not_a_directory;
        case EISDIR: return Error::is_directory;
        case ENXIO: return Error::not_regular;  // a socket, or a device with nothing behind it
        case EEXIST: return Error::exists;
        case EACCES: case EPERM: return Error::permission;
        case EROFS: return Error::read_only;
        // Too many links in a row, or a link met by an open with O_NOFOLLOW.
        case ELOOP: return Error::link;
        // Linux's openat2 says this of a path that would leave its root; a rename across file
        // systems gives the same number and so the same word.
        case EXDEV: return Error::outside;
        case ENOSYS: case EOPNOTSUPP: return Error::unsupported;
        case ENOSPC: return Error::no_space;
        case EDQUOT: return Error::quota;
        case EMFILE: return Error::too_many_open;
        case ENFILE: return Error::too_many_system;
        case ENOMEM: return Error::no_memory;
        case EIO: return Error::io;
        case EFBIG: return Error::too_large;
        // A waiting fcntl lock fails so when the wait would be a deadlock.
        case EDEADLK: return Error::in_use;
        default: return Error::other;
    }
}

// Call it straight after the failure, as a later call may overwrite errno.
Error last_error() { return error_of(errno); }

}  // namespace kesto::posix
