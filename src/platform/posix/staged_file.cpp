// What every backend's staged file does alike: its attributes, its removal,
// and the plain forms of the commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"
#include "platform/staging.hpp"

namespace kesto {

using posix::fd_of;

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = std::exchange(other.dir_, File::kNone);
        file_ = std::move(other.file_);
        id_ = other.id_;
        permissions_ = other.permissions_;
        name_ = std::exchange(other.name_, {});
        displaced_to_ = std::exchange(other.displaced_to_, {});
    }
    return *this;
}

Result<StagedFile> StagedFile::create_named(const File& dir) {
    StagedFile staged;
    staged.dir_ = dir.native();
    const int at = fd_of(dir);
    staged.name_ = posix::claim_hidden_name(at, [&](const char* name) {
        staged.file_ = posix::adopt(posix::again_after_closes(
            [&] { return ::openat(at, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666); }));
        return static_cast<bool>(staged.file_);
    });
    if (staged.name_.empty()) return posix::last_error();
    const auto facts = facts_of(staged.file_);
    if (!facts) return facts.error();
    staged.id_ = facts->id;
    posix::pending_holds(at, staged.name_, staged.id_, staged.id_);
    return staged;
}

Error StagedFile::take_attributes_of(const FileFacts& replaced) {
    static const uid_t owner = ::geteuid();
    static const gid_t group = ::getegid();
    // Only a privileged process may give a file away; elsewhere the new file
    // stays the process's own, which is no wider than what it replaces.
    if (replaced.owner != owner || replaced.group != group) {
        [[maybe_unused]] const int ignored =
            ::fchown(fd_of(file_), static_cast<uid_t>(replaced.owner), static_cast<gid_t>(replaced.group));
    }
    // Always, and after fchown, which may clear the set-id bits: a new file's
    // bits come from the umask and the directory's default ACL, either of
    // which may give more than the old file had. A file with a name gets them
    // now, before any byte is written to it; an unnamed one, which no other
    // process can open, gets them at its commit, before it takes a name.
    permissions_ = replaced.permissions;
    if (name_.empty()) return Error::none;
    if (::fchmod(fd_of(file_), static_cast<mode_t>(replaced.permissions)) != 0) return posix::last_error();
    return Error::none;
}

Error StagedFile::keep_permissions() {
    if (!permissions_) return Error::none;
    return ::fchmod(fd_of(file_), static_cast<mode_t>(*permissions_)) == 0 ? Error::none : posix::last_error();
}

void StagedFile::discard() {
    file_.reset();
    remove_own_name();
}

void StagedFile::remove_own_name() {
    if (name_.empty()) return;
    const int dir = static_cast<int>(dir_);
    // Whatever another process may have put under the name stays, and is said.
    const auto there = posix::facts_at(dir, name_.c_str(), false);
    if (there && there->id == id_) {
        if (::unlinkat(dir, name_.c_str(), 0) != 0) left_behind_ = name_;
    } else if (there) {
        displaced_to_ = name_;
    }
    posix::forget_pending(dir, name_);
    name_.clear();
}

namespace posix {


Error rename_over_checked(int dir, const char* staged, const char* name, const FileFacts& expected) {
    if (!same_file(facts_at(dir, name, false), expected)) return Error::changed;
    return again_after_closes([&] { return ::renameat(dir, staged, dir, name); }) == 0 ? Error::none : last_error();
}

Error link_at_free_name(int dir, const char* staged, const char* name) {
    if (again_after_closes([&] { return ::linkat(dir, staged, dir, name, 0); }) != 0) {
        if (errno == EEXIST) return Error::changed;
        // A file system without hard links: a rename, once the name is seen free.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP) return last_error();
        if (facts_at(dir, name, false)) return Error::changed;
        return again_after_closes([&] { return ::renameat(dir, staged, dir, name); }) == 0 ? Error::none : last_error();
    }
    ::unlinkat(dir, staged, 0);
    return Error::none;
}

}  // namespace posix

}  // namespace kesto
