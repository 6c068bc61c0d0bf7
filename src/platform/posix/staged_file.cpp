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
        narrow_ = other.narrow_;
        group_ = other.group_;
        group_refused_ = other.group_refused_;
        set_uid_dropped_ = other.set_uid_dropped_;
        attributes_refused_ = other.attributes_refused_;
        name_ = std::exchange(other.name_, {});
        displaced_to_ = std::exchange(other.displaced_to_, {});
        left_behind_ = std::exchange(other.left_behind_, {});
        placed_ = other.placed_;
    }
    return *this;
}

namespace {

constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kGroupBits = 070;
// What a file whose group is not the old one's must not keep of the old bits.
constexpr mode_t kGroupGrants = kGroupBits | S_ISGID;

}  // namespace

mode_t posix::process_umask() {
    static posix::AskedOnce<mode_t> mask;
    return mask.get([] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    });
}


namespace {

// The group a new file in `dir` gets: the directory's where it passes its
// group on, else the process's.
gid_t new_file_group(int dir) {
    const auto group_in = [](int at) {
        struct stat st {};
        if (::fstatat(at, ".", &st, 0) != 0) return ::getegid();
        return (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
    };
    if (dir != AT_FDCWD) return group_in(dir);
    static posix::AskedOnce<gid_t> cwd_group;  // no run leaves it
    return cwd_group.get([&] { return group_in(AT_FDCWD); });
}

}  // namespace

Result<StagedFile> StagedFile::create_named(const File& dir, std::uint32_t mode) {
    StagedFile staged;
    staged.dir_ = dir.native();
    const int at = fd_of(dir);
    staged.name_ = posix::claim_hidden_name(at, [&](const char* name) {
        staged.file_ = posix::adopt(::openat(at, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
        return static_cast<bool>(staged.file_);
    });
    if (staged.name_.empty()) return posix::last_error();
    // Known by its descriptor until its identity is needed.
    posix::pending_file(at, staged.name_, fd_of(staged.file_));
    return staged;
}

Result<StagedFile> StagedFile::create_replacing(const File& dir, const FileFacts& replaced, Start start) {
    if (start == Start::unnamed) {
        auto unnamed = create_unnamed(dir);
        if (unnamed || is_resource(unnamed.error())) return unnamed;
    }
    mode_t mode = static_cast<mode_t>(replaced.permissions) & kPermissionBits;
    const gid_t group = new_file_group(fd_of(dir));
    // The group bits would let another group's members in until the file
    // is given the old group, and cap the named entries of an ACL the
    // directory passes on: they come at the commit.
    if (replaced.group != group || posix::may_have_inherited_acl(fd_of(dir))) mode &= ~kGroupBits;
    auto staged = create_named(dir, static_cast<std::uint32_t>(mode));
    if (staged) {
        staged->narrow_ = true;
        staged->group_ = static_cast<std::uint32_t>(group);
    }
    return staged;
}

const FileId& StagedFile::own_id() {
    if (id_.inode == 0 && file_) {
        if (const auto facts = facts_of(file_)) id_ = facts->id;
    }
    return id_;
}

Error StagedFile::take_attributes_of(const FileFacts& replaced) {
    static posix::AskedOnce<uid_t> process_owner;
    const uid_t owner = process_owner.get([] { return ::geteuid(); });
    const int dir = static_cast<int>(dir_);
    const int fd = fd_of(file_);
    const auto group = static_cast<gid_t>(group_);
    const auto old_group = static_cast<gid_t>(replaced.group);
    // Only a privileged process may give a file away; elsewhere the new file
    // stays the process's own, which is no wider than what it replaces. Its
    // group is another matter: the old group bits were for the old group's
    // members, not for the process's, so a file that cannot have the old
    // group keeps no group bit (nor set-gid, which would run it with the
    // process's group).
    const bool given = replaced.owner != owner || old_group != group;
    group_refused_ = Error::none;
    bool owner_kept = replaced.owner == owner;
    if (given && ::fchown(fd, static_cast<uid_t>(replaced.owner), old_group) == 0) {
        owner_kept = true;
    } else if (given && old_group != group) {
        // A process in the old group may give the group though not the owner.
        if (replaced.owner == owner || ::fchown(fd, static_cast<uid_t>(-1), old_group) != 0)
            group_refused_ = posix::last_error();
    }
    permissions_ = replaced.permissions;
    if (group_refused_ != Error::none) *permissions_ &= ~static_cast<std::uint32_t>(kGroupGrants);
    // Set-uid runs a file as its owner: on a file that stays the process's
    // own it would let others run as the process, which the old file never did.
    set_uid_dropped_ = !owner_kept && (*permissions_ & S_ISUID) != 0;
    if (set_uid_dropped_) *permissions_ &= ~static_cast<std::uint32_t>(S_ISUID);
    if (narrow_) {
        // Made with no bit too many, it gets the rest at the commit, and
        // needs nothing there when the umask took none and no ACL came with it.
        const mode_t made = (static_cast<mode_t>(replaced.permissions) & kPermissionBits) & ~posix::process_umask();
        if (!given && made == replaced.permissions && !posix::may_have_inherited_acl(dir)) permissions_.reset();
        return Error::none;
    }
    // Always, and after fchown, which may clear the set-id bits: a new file's
    // bits come from the umask and the directory's default ACL, either of
    // which may give more than the old file had. A file with a name gets them
    // now, before any byte is written to it; an unnamed one, which no other
    // process can open, gets them at its commit, before it takes a name.
    if (name_.empty()) return Error::none;
    if (::fchmod(fd, static_cast<mode_t>(*permissions_)) != 0) return posix::last_error();
    return Error::none;
}

Error StagedFile::keep_permissions() {
    if (!permissions_) return Error::none;
    return ::fchmod(fd_of(file_), static_cast<mode_t>(*permissions_)) == 0 ? Error::none : posix::last_error();
}

Error StagedFile::close_file(const FileId& replaced) {
    if (!name_.empty() && file_) {
        const int dir = static_cast<int>(dir_);
        own_id();
        posix::pending_holds(dir, name_, id_, replaced.inode != 0 ? replaced : id_);
        posix::pending_file(dir, name_, -1);
    }
    return file_.close();
}

void StagedFile::discard() {
    close_file({});
    remove_own_name();
}

void StagedFile::remove_own_name() {
    if (name_.empty()) return;
    const int dir = static_cast<int>(dir_);
    // Whatever another process may have put under the name stays, and is said.
    const auto there = posix::facts_at(dir, name_.c_str(), false);
    if (there && id_.inode != 0 && there->id == id_) {
        if (::unlinkat(dir, name_.c_str(), 0) != 0) left_behind_ = name_;
    } else if (there && id_.inode != 0) {
        displaced_to_ = name_;
    } else if (there || there.error() != Error::not_found) {
        // Whose file stands there cannot be told (a look failed): it stays, said as left.
        left_behind_ = name_;
    }
    posix::forget_pending(dir, name_);
    name_.clear();
}

namespace posix {

Error rename_over_checked(int dir, const char* staged, const char* name, const FileFacts& expected) {
    if (!same_file(facts_at(dir, name, false), expected)) return Error::changed;
    return ::renameat(dir, staged, dir, name) == 0 ? Error::none : last_error();
}

Error link_at_free_name(int dir, const char* staged, const char* name) {
    if (::linkat(dir, staged, dir, name, 0) != 0) {
        if (errno == EEXIST) return Error::changed;
        // A file system without hard links: a rename, once the name is seen free.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP) return last_error();
        if (facts_at(dir, name, false)) return Error::changed;
        return ::renameat(dir, staged, dir, name) == 0 ? Error::none : last_error();
    }
    remove_leftover(dir, staged);
    return Error::none;
}

}  // namespace posix

}  // namespace kesto
