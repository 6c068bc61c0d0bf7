#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/path_parts.hpp"
#include "platform/posix/posix.hpp"

namespace kesto::posix {

Result<File> walk_beneath(int root, std::string_view path) {
    File here;  // empty while still at the root
    while (const auto part = next_path_part(path)) {
        if (*part == "..") return Error::outside;
        const int at = here ? fd_of(here) : root;
        constexpr int kFlags = kSearchOnly | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        File next = adopt(::openat(at, part->c_str(), kFlags));
        if (!next) {
            // A link is refused, whichever error the system gives for it.
            const int error = errno;
            const auto there = facts_at(at, part->c_str(), false);
            return there && there->link() ? Error::link : error_of(error);
        }
        here = std::move(next);
    }
    if (!here) {
        File top =
            adopt(::openat(root, ".", kSearchOnly | O_DIRECTORY | O_CLOEXEC));
        if (!top) return last_error();
        return top;
    }
    return here;
}

Error sync_directory(int dir) {
    const File readable =
        adopt(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) return Error::unsupported;
    return ::fsync(fd_of(readable)) == 0 ? Error::none : last_error();
}

}  // namespace kesto::posix
