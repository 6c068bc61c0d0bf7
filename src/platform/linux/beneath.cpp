#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/facilities.hpp"
#include "platform/names.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

namespace {

// One call decides and opens, so no other process can swap a directory
// between a check and its use; links are followed while they stay beneath.
// -1 with errno ENOSYS where the kernel lacks it or a sandbox refuses it.
int open_with_openat2(int root, const char* path) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) errno = ENOSYS;
    return static_cast<int>(fd);
}

}  // namespace

Result<File> open_directory_beneath(const File& root, std::string_view path) {
    const int at = posix::fd_of(root);
    if (facilities().openat2) {
        const std::string text(path);
        File dir = posix::adopt(open_with_openat2(at, text.c_str()));
        if (dir) return dir;
        if (errno != ENOSYS) return posix::last_error();
    }
    return posix::walk_beneath(at, path);
}

}  // namespace kesto
