#include <fcntl.h>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/path_parts.hpp"
#include "platform/posix/posix.hpp"

namespace kesto::posix {

namespace {

constexpr int kEnter = kSearchOnly | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// As many links as the kernel follows in one path (Linux's MAXSYMLINKS).
constexpr int kMostLinks = 40;

File enter(int at, const std::string& name) {
    return adopt(::openat(at, name.c_str(), kEnter));
}

// Puts the parts of `path` in front of what is `ahead` (whose last is next).
void put_ahead(std::vector<std::string>& ahead, std::string_view path) {
    std::vector<std::string> parts;
    while (auto part = next_path_part(path)) parts.push_back(std::move(*part));
    ahead.insert(ahead.end(), std::make_move_iterator(parts.rbegin()), std::make_move_iterator(parts.rend()));
}

// What the link `name` in `dir` holds.
Result<std::string> link_target(int dir, const char* name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
        if (n < 0) return last_error();
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The directory the real directories `names` lead to beneath `root`, each
// entered as itself; empty for the root itself.
Result<File> reenter(int root, const std::vector<std::string>& names) {
    File here;
    for (const auto& name : names) {
        File next = enter(here ? fd_of(here) : root, name);
        if (!next) return last_error();
        here = std::move(next);
    }
    return here;
}

}  // namespace

// Links are followed as the kernel's RESOLVE_BENEATH follows them: a
// target is entered part by part from where the link stands, a ".." steps
// back along the directories entered, never above the root, and an
// absolute target leads out. A step back enters the directories again by
// name from the root, so that only one descriptor is held at a time.
Result<File> walk_beneath(int root, std::string_view path) {
    std::vector<std::string> ahead;  // what is still to be entered, the next last
    put_ahead(ahead, path);
    std::vector<std::string> entered;  // the directories entered, from the root down
    File here;                         // empty while still at the root
    int links = 0;
    while (!ahead.empty()) {
        const std::string part = std::move(ahead.back());
        ahead.pop_back();
        if (part == "..") {
            if (entered.empty()) return Error::outside;
            entered.pop_back();
            auto back = reenter(root, entered);
            if (!back) return back.error();
            here = std::move(*back);
            continue;
        }
        const int at = here ? fd_of(here) : root;
        File next = enter(at, part);
        if (next) {
            here = std::move(next);
            entered.push_back(part);
            continue;
        }
        // The system gives one of several errors for a link; it is told by what stands there.
        const int error = errno;
        const auto there = facts_at(at, part.c_str(), false);
        if (!there || !there->link()) return error_of(error);
        if (++links > kMostLinks) return Error::link;
        const auto target = link_target(at, part.c_str());
        if (!target) return target.error();
        if (target->empty()) return Error::not_found;
        if (target->front() == '/') return Error::outside;
        put_ahead(ahead, *target);
    }
    if (!here) {
        File top = adopt(::openat(root, ".", kSearchOnly | O_DIRECTORY | O_CLOEXEC));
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
