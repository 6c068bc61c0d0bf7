// Staging in an unnamed file, committed by an exchange that looks at what it
// displaced; the plain forms where the kernel or file system lacks these.
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/deferred_close.hpp"
#include "platform/facilities.hpp"
#include "platform/posix/posix.hpp"
#include "platform/staging.hpp"

namespace kesto {

using posix::adopt;
using posix::fd_of;
using posix::last_error;

namespace {

// How often a commit gives back what a racing process swapped in before it
// gives up; each round needs that process to win another race.
constexpr int kCommitRounds = 64;

bool same_file(const Result<FileFacts>& found, const FileFacts& checked) {
    return found && found->id == checked.id && found->kind == checked.kind;
}

bool exchange(int dir, const char* a, const char* b) { return ::renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0; }

bool lacks_the_call() { return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP; }

// Links the open unnamed file `fd` at `name` in `dir`; a link never replaces.
bool link_unnamed(int fd, int dir, const char* name) {
    std::array<char, 32> self{};
    std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self.data(), dir, name, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0;
}

// Swaps the staged file with what stands at `name`, then looks at what came
// back: only the file that was checked is removed. Anything else is swapped
// back until the staged file returns; the caller then removes it.
Error exchange_checked(int dir, const std::string& staged, const char* name, const FileFacts& expected,
                       const FileId& mine) {
    if (!exchange(dir, staged.c_str(), name)) {
        if (errno == ENOENT) return Error::changed;  // what was checked is gone
        if (lacks_the_call()) return posix::rename_over_checked(dir, staged.c_str(), name, expected);
        return last_error();
    }
    // The hidden name now holds what stood at `name`. It is held by a
    // descriptor and unlinked at once, so no name is left to it; its blocks
    // are freed at its last close, off this path.
    File displaced = adopt(::openat(dir, staged.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // Unable to look for want of descriptors: given back, and a failure.
    const Error unchecked = displaced || !is_resource(last_error()) ? Error::changed : last_error();
    if (displaced && same_file(facts_of(displaced), expected)) {
        ::unlinkat(dir, staged.c_str(), 0);
        close_later(std::move(displaced));
        return Error::none;
    }
    displaced.reset();
    for (int round = 0; round < kCommitRounds; ++round) {
        if (!exchange(dir, staged.c_str(), name)) break;
        const auto back = posix::facts_at(dir, staged.c_str(), false);
        if (back && back->id == mine) return unchecked;
    }
    // Something not ours stays under the hidden name, which no cleanup may remove.
    return Error::exists;
}

}  // namespace

Result<StagedFile> StagedFile::create(const File& dir) {
    if (facilities().tmpfile) {
        StagedFile staged;
        staged.dir_ = dir.native();
        staged.file_ = adopt(::openat(fd_of(dir), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (staged.file_) return staged;
        if (is_resource(last_error())) return last_error();
    }
    return create_named(dir);
}

Error StagedFile::commit(const char* name, const std::optional<FileFacts>& expected, bool durable) {
    const int dir = static_cast<int>(dir_);
    const auto give_up = [this](Error e) {
        discard();
        return e;
    };
    if (durable)
        if (const Error e = sync(file_); e != Error::none) return give_up(e);
    const auto mine = facts_of(file_);
    if (!mine) return give_up(mine.error());

    Error e = Error::none;
    if (name_.empty() && !expected && facilities().exchange) {
        // An unnamed file takes the free name at once: a link never replaces.
        if (!link_unnamed(fd_of(file_), dir, name)) return give_up(errno == EEXIST ? Error::changed : last_error());
        if ((e = file_.close()) != Error::none) {
            ::unlinkat(dir, name, 0);
            return give_up(e);
        }
    } else {
        if (name_.empty()) {
            name_ = posix::claim_hidden_name(dir, [&](const char* hidden) { return link_unnamed(fd_of(file_), dir, hidden); });
            if (name_.empty()) return give_up(last_error());
        }
        if ((e = file_.close()) != Error::none) return give_up(e);
        if (expected && facilities().exchange) {
            e = exchange_checked(dir, name_, name, *expected, mine->id);
        } else if (expected) {
            e = posix::rename_over_checked(dir, name_.c_str(), name, *expected);
        } else if (!facilities().exchange) {
            e = posix::link_at_free_name(dir, name_.c_str(), name);
        } else if (::renameat2(dir, name_.c_str(), dir, name, RENAME_NOREPLACE) != 0) {
            e = errno == EEXIST ? Error::changed
              : lacks_the_call() ? posix::link_at_free_name(dir, name_.c_str(), name)
                                 : last_error();
        }
        if (e == Error::exists) {
            // What a racer swapped in stays under the hidden name, ours nowhere.
            posix::forget_pending(dir, name_);
            name_.clear();
            return give_up(Error::changed);
        }
        if (e != Error::none) return give_up(e);
        posix::forget_pending(dir, name_);
        name_.clear();
    }
    // The rename is done: a directory that cannot be opened for its sync
    // keeps it as durable as the file system makes it.
    if (durable && (e = posix::sync_directory(dir)) != Error::unsupported) return e;
    return Error::none;
}

}  // namespace kesto
