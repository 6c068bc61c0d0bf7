#include "platform/locate.hpp"

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/names.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

using posix::adopt;
using posix::facts_at;
using posix::fd_of;

namespace {

// More links than this in a chain is a loop, as the kernel counts.
constexpr int kMaxLinks = 40;

struct Split {
    std::string dir;  // empty for the directory the name is relative to
    std::string leaf;
};
Split split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The directory `path` relative to `at` (an absolute path ignores `at`).
Result<File> open_directory(int at, const std::string& path) {
    if (path.empty()) {
        if (at == AT_FDCWD) return File(AT_FDCWD);
        return adopt(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    }
    File dir = adopt(::openat(at, path.c_str(), posix::kSearchOnly | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return posix::last_error();
    return dir;
}

std::string read_link(int dir, const char* name) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

}  // namespace

Result<Location> locate_file(const char* name) {
    // What the name leads to, the links followed by the kernel, so that
    // every guard it has on them applies.
    const auto target = facts_at(AT_FDCWD, name, true);
    if (!target && target.error() != Error::not_found) return target.error();
    if (target && !target->regular()) return Error::not_regular;
    // A dangling link leads nowhere a file could be made.
    if (!target && facts_at(AT_FDCWD, name, false)) return Error::link;

    // The same chain, one link at a time, to the directory that names the file.
    Split place = split(name);
    auto dir = open_directory(AT_FDCWD, place.dir);
    for (int hops = 0; dir; ++hops) {
        if (place.leaf.empty() || place.leaf == "." || place.leaf == "..") return Error::is_directory;
        const auto here = facts_at(fd_of(*dir), place.leaf.c_str(), false);
        if (!target) {
            if (here) return Error::changed;  // something turned up meanwhile
            return Location{std::move(*dir), place.leaf, std::nullopt};
        }
        if (!here) return Error::changed;
        if (!here->link()) {
            if (here->id != target->id) return Error::changed;
            return Location{std::move(*dir), place.leaf, *target};
        }
        if (hops == kMaxLinks) return Error::link;
        const std::string next = read_link(fd_of(*dir), place.leaf.c_str());
        if (next.empty()) return Error::changed;
        place = split(next);
        dir = open_directory(fd_of(*dir), place.dir);
    }
    return dir.error();
}

}  // namespace kesto
