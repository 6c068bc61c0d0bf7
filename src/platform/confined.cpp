#include "platform/confined.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/facilities.hpp"

namespace kesto {

namespace {

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// One call decides and opens, so no other process can swap a directory
// between a check and its use. Gives -1 with errno ENOSYS where the kernel
// lacks it or a sandbox refuses it.
int open_with_openat2(int root, const char* path) {
    struct open_how how {};
    how.flags = kDirectoryFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) errno = ENOSYS;
    return static_cast<int>(fd);
}

// One component at a time, never through a link: stricter, still safe.
Fd walk_without_links(int root, std::string_view path) {
    Fd here(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    while (here && !path.empty()) {
        const auto slash = path.find('/');
        const std::string part(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            errno = EXDEV;
            return Fd();
        }
        here = Fd(::openat(here.get(), part.c_str(), kDirectoryFlags | O_NOFOLLOW));
        // O_PATH with O_NOFOLLOW may hand back the link itself.
        const auto facts = here ? facts_of(here.get()) : std::nullopt;
        if (here && (!facts || (facts->mode & S_IFMT) != S_IFDIR)) {
            errno = ELOOP;
            return Fd();
        }
    }
    return here;
}

}  // namespace

Opened open_directory_beneath(int root, std::string_view path) {
    Opened opened;
    if (path.empty()) {
        opened.fd = Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    } else if (facilities().openat2) {
        const std::string text(path);
        opened.fd = Fd(open_with_openat2(root, text.c_str()));
        if (!opened.fd && errno == ENOSYS) opened.fd = walk_without_links(root, path);
    } else {
        opened.fd = walk_without_links(root, path);
    }
    if (!opened.fd) opened.error = errno;
    return opened;
}

}  // namespace kesto
