// Staging in an unnamed file, committed by an exchange that looks at what it
// displaced; the plain forms where the kernel or file system lacks these. A
// replacing file takes the old one's access ACL and extended attributes too.
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string_view>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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
constexpr std::uint32_t kNewFileMode = 0666;  // less the umask, as any new file

bool exchange(int dir, const char* a, const char* b) {
    return ::renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0;
}

bool lacks_the_call() { return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP; }

std::array<char, 32> proc_path(int fd) {
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return path;
}

// Links the open unnamed file `fd` at `name` in `dir`; a link never replaces.
bool link_unnamed(int fd, int dir, const char* name) {
    const auto self = proc_path(fd);
    if (::linkat(AT_FDCWD, self.data(), dir, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0;
}

// The replaced file's extended attributes, read by its name in the working
// directory, else through a descriptor. A name read is not checked to be
// the file that was: whoever could swap another in for that moment could
// as well have put it there before the run, and the exchange itself
// checks what it displaces.
class AttributeSource {
public:
    // The file at `name`, provided (through a descriptor) it is still `expected`.
    static Result<AttributeSource> open(int dir, const char* name, const FileFacts& expected) {
        AttributeSource s;
        if (dir == AT_FDCWD) {
            s.name_ = name;
            return s;
        }
        // A descriptor that only names the file, read by the path /proc
        // gives it: whatever stands there is looked at before it is opened
        // (opening a device may act on it).
        s.file_ = adopt(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!s.file_) return errno == ENOENT || errno == ELOOP ? Error::changed : last_error();
        if (!same_file(facts_of(s.file_), expected)) return Error::changed;
        s.path_ = proc_path(fd_of(s.file_));
        // The first listing also says whether /proc is there; the reader
        // takes its size from it rather than asking again.
        s.listed_ = ::listxattr(s.path_.data(), nullptr, 0);
        if (s.listed_ >= 0 || errno != ENOENT) return s;
        s.listed_ = -1;
        // No /proc: a readable descriptor, where the process may read the
        // file (never waiting on a lease).
        s.path_[0] = '\0';
        s.file_ = adopt(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!s.file_) return errno == ENOENT || errno == ELOOP ? Error::changed : last_error();
        if (!same_file(facts_of(s.file_), expected)) return Error::changed;
        return s;
    }

    ssize_t list(char* out, std::size_t size) {
        if (out == nullptr && listed_ >= 0) return std::exchange(listed_, -1);
        if (name_ != nullptr) return ::llistxattr(name_, out, size);
        return by_path() ? ::listxattr(path_.data(), out, size) : ::flistxattr(fd_of(file_), out, size);
    }
    ssize_t get(const char* attribute, void* out, std::size_t size) const {
        if (name_ != nullptr) return ::lgetxattr(name_, attribute, out, size);
        return by_path() ? ::getxattr(path_.data(), attribute, out, size)
                         : ::fgetxattr(fd_of(file_), attribute, out, size);
    }

private:
    bool by_path() const { return path_[0] != '\0'; }
    const char* name_ = nullptr;  // in the working directory
    File file_;
    std::array<char, 32> path_{};
    ssize_t listed_ = -1;  // the size the first listing gave, until it is taken
};

// Bytes of a size the system reports, read by a call that fails with
// ERANGE when they grew meanwhile. Empty with errno set on failure.
struct Bytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    bool failed = false;
};
template <class Read>
Bytes read_sized(Read read) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t needed = read(nullptr, 0);
        if (needed <= 0) return Bytes{nullptr, 0, needed < 0};
        Bytes b{std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(needed)]), 0, false};
        if (!b.data) {
            errno = ENOMEM;
            return Bytes{nullptr, 0, true};
        }
        const ssize_t got = read(b.data.get(), static_cast<std::size_t>(needed));
        if (got >= 0) {
            b.size = static_cast<std::size_t>(got);
            return b;
        }
        if (errno != ERANGE) return Bytes{nullptr, 0, true};
    }
    return Bytes{nullptr, 0, true};
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
// The namespace of security modules' labels, which a new file gets from its module.
constexpr std::string_view kLabels = "security.";

// Attributes that do not pass to new bytes: a default ACL belongs to
// directories, and the kernel itself drops a file's capabilities whenever
// its bytes change.
bool left_behind(const char* attribute) {
    return std::strcmp(attribute, "system.posix_acl_default") == 0 ||
           std::strcmp(attribute, "security.capability") == 0;
}

// What the file system or the process's rights refuse: passed over, and
// said once the file is in place.
bool refused(int error_number) {
    return error_number == ENOTSUP || error_number == EOPNOTSUPP || error_number == EPERM ||
           error_number == EACCES || error_number == ENODATA || error_number == EINVAL;
}

// Gives `to` the access ACL and the extended attributes of the regular
// file `expected` at `name`; the caller sets the permission bits after,
// since setting an ACL sets them from its entries. A default ACL of the
// directory gave the new file an ACL of its own, which goes when the old
// file had none. Every attribute the process may read and set passes; one it may not
// is passed over, its reason kept in `not_kept`, but an ACL that cannot be
// given fails the replace, since the bits alone could then be wider than
// the ACL was. A security module's label is its own to give: one it
// refuses to copy is not said.
Error take_extended_attributes(int dir, const char* name, const FileFacts& expected, int to, Error& not_kept) {
    // Looked at and found with none: nothing to take, and nothing to remove
    // unless the directory gave some.
    if (expected.plain && !posix::may_have_inherited_acl(dir)) return Error::none;
    auto from = AttributeSource::open(dir, name, expected);
    if (!from) return from.error();
    const Bytes names = read_sized([&](char* out, std::size_t size) { return from->list(out, size); });
    // A list refused may hide an ACL: only a file system that keeps no
    // attributes lets the replace go on without them.
    if (names.failed && errno != ENOTSUP && errno != EOPNOTSUPP) return last_error();
    bool acl_given = false;
    for (std::size_t at = 0; at < names.size;) {
        const char* attribute = names.data.get() + at;
        const std::size_t length = ::strnlen(attribute, names.size - at);
        at += length + 1;
        if (length == 0 || left_behind(attribute)) continue;
        const bool acl = std::strcmp(attribute, kAccessAcl) == 0;
        const Bytes value = read_sized([&](char* out, std::size_t size) { return from->get(attribute, out, size); });
        const bool label = std::string_view(attribute).starts_with(kLabels);
        if (value.failed) {
            if (!refused(errno) || (acl && errno != ENODATA)) return last_error();
            // Gone since it was listed: nothing was lost.
            if (errno != ENODATA && !label && not_kept == Error::none) not_kept = last_error();
            continue;
        }
        const char* bytes = value.data ? value.data.get() : "";
        if (::fsetxattr(to, attribute, bytes, value.size, 0) != 0) {
            if (acl || !refused(errno)) return last_error();
            if (!label && not_kept == Error::none) not_kept = last_error();
            continue;
        }
        acl_given = acl_given || acl;
    }
    if (!acl_given && posix::may_have_inherited_acl(dir) && ::fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
        errno != ENOTSUP && errno != EOPNOTSUPP)
        return last_error();
    return Error::none;
}

// After an exchange that displaced something else than `expected`: swapped
// back until the staged file `mine` returns under `staged`, as often as a
// racer lets it; whatever then stands under the hidden name is for the
// caller to look at.
void give_back(int dir, const std::string& staged, const char* name, const FileId& mine) {
    for (int round = 0; round < kCommitRounds; ++round) {
        if (!exchange(dir, staged.c_str(), name)) break;
        const auto back = posix::facts_at(dir, staged.c_str(), false);
        // Unable to look, one exchange back is all that can be known to undo the one made.
        if (!back || back->id == mine) break;
    }
}

// Whether the exchange put `expected` under the hidden name: only the file
// that was checked is removed. Unable to look for want of descriptors (or
// memory): a failure of its own.
Error displaced_is(int dir, const std::string& staged, const FileFacts& expected) {
    const auto displaced = posix::facts_at(dir, staged.c_str(), false);
    if (same_file(displaced, expected)) return Error::none;
    return displaced || !is_resource(displaced.error()) ? Error::changed : displaced.error();
}

}  // namespace

bool posix::may_have_inherited_acl(int dir) {
    // Asked once of the working directory, which most runs write in and no
    // run leaves; any other directory is taken to have one.
    if (dir != AT_FDCWD) return true;
    static posix::AskedOnce<bool> has_default;
    return has_default.get([] {
        return ::getxattr(".", "system.posix_acl_default", nullptr, 0) >= 0 || (errno != ENODATA && errno != ENOTSUP);
    });
}

Result<StagedFile> StagedFile::create_unnamed(const File& dir) {
    if (!facilities().tmpfile) return Error::unsupported;
    StagedFile staged;
    staged.dir_ = dir.native();
    staged.file_ = adopt(::openat(fd_of(dir), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode));
    if (!staged.file_) return last_error();  // the callers fall back to a hidden name, unless resources ran out
    const auto facts = facts_of(staged.file_);
    if (!facts) return facts.error();
    staged.id_ = facts->id;
    staged.group_ = facts->group;
    return staged;
}

Result<StagedFile> StagedFile::create(const File& dir) {
    auto unnamed = create_unnamed(dir);
    if (unnamed || is_resource(unnamed.error())) return unnamed;
    return create_named(dir, kNewFileMode);
}

// Swaps this file, under its hidden name, with `expected` at `name`, then
// looks at what came back: only the file that was checked stays under the
// hidden name, for the commit to remove, once the close has said the new
// one is whole. Anything else is given back.
Error StagedFile::exchange_for(const char* name, const FileFacts& expected) {
    const int dir = static_cast<int>(dir_);
    posix::pending_holds(dir, name_, id_, expected.id);
    if (!exchange(dir, name_.c_str(), name)) {
        if (errno == ENOENT) return Error::changed;  // what was checked is gone
        if (!lacks_the_call()) return last_error();
        if (const Error e = close_file(expected.id); e != Error::none) return e;
        if (const Error e = posix::rename_over_checked(dir, name_.c_str(), name, expected); e != Error::none) return e;
        posix::forget_pending(dir, name_);
        name_.clear();
        return Error::none;
    }
    if (const Error e = displaced_is(dir, name_, expected); e != Error::none) {
        give_back(dir, name_, name, own_id());
        return e;
    }
    posix::pending_file(dir, name_, -1);
    if (const Error e = file_.close(); e != Error::none) {
        if (const auto mine = posix::facts_at(dir, name, false); mine && id_.inode == 0) id_ = mine->id;
        give_back(dir, name_, name, id_);
        return e;
    }
    return Error::none;
}

Error StagedFile::commit(const char* name, const std::optional<FileFacts>& expected, bool durable) {
    const int dir = static_cast<int>(dir_);
    displaced_to_.clear();
    placed_ = false;
    const auto give_up = [this](Error e) {
        discard();
        // Something not ours stays under the hidden name: the name changed.
        return displaced_to_.empty() ? e : Error::changed;
    };
    attributes_refused_ = Error::none;
    if (expected && expected->regular())
        if (const Error e = take_extended_attributes(dir, name, *expected, fd_of(file_), attributes_refused_);
            e != Error::none)
            return give_up(e);
    if (const Error e = keep_permissions(); e != Error::none) return give_up(e);
    if (durable)
        if (const Error e = sync(file_); e != Error::none) return give_up(e);

    Error e = Error::none;
    if (name_.empty() && !expected && facilities().exchange) {
        // An unnamed file takes the free name at once: a link never replaces.
        if (!link_unnamed(fd_of(file_), dir, name)) return give_up(errno == EEXIST ? Error::changed : last_error());
        if ((e = file_.close()) != Error::none) {
            // Taken back, unless another process put something there meanwhile.
            const auto there = posix::facts_at(dir, name, false);
            if (there && there->id == id_) ::unlinkat(dir, name, 0);
            return give_up(e);
        }
    } else {
        if (name_.empty()) {
            name_ = posix::claim_hidden_name(dir, [&](const char* hidden) { return link_unnamed(fd_of(file_), dir, hidden); });
            if (name_.empty()) return give_up(last_error());
            posix::pending_file(dir, name_, fd_of(file_));
        }
        if (expected && facilities().exchange) {
            if ((e = exchange_for(name, *expected)) != Error::none) return give_up(e);
        } else {
            if ((e = close_file(expected ? expected->id : FileId{})) != Error::none) return give_up(e);
            if (expected) {
                e = posix::rename_over_checked(dir, name_.c_str(), name, *expected);
            } else if (!facilities().exchange) {
                e = posix::link_at_free_name(dir, name_.c_str(), name);
            } else if (::renameat2(dir, name_.c_str(), dir, name, RENAME_NOREPLACE) != 0) {
                e = errno == EEXIST ? Error::changed
                  : lacks_the_call() ? posix::link_at_free_name(dir, name_.c_str(), name)
                                     : last_error();
            }
            if (e != Error::none) return give_up(e);
            posix::forget_pending(dir, name_);
            name_.clear();
        }
    }
    // The rename is done: a directory that cannot be opened for its sync
    // keeps it as durable as the file system makes it.
    placed_ = true;
    if (durable) e = posix::sync_directory(dir);
    // The hidden name holds the replaced file alone now. Removed only once
    // the directory is on disk: on a disk that discards what is freed, the
    // sync would wait for its blocks (a 512 MiB container: 0.1 s and more).
    if (!name_.empty()) {
        posix::remove_leftover(dir, name_.c_str());
        posix::forget_pending(dir, name_);
        name_.clear();
    }
    return e == Error::unsupported ? Error::none : e;
}

}  // namespace kesto
