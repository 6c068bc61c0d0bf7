// What stands at a name a file is to replace, and whether it may be written.
// The file's extended attributes are counted as it is looked at: a file
// with none (most) has no ACL, so the permission bits alone decide who may
// write it, and its replace has nothing to copy.
#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

#include "platform/names.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

namespace {

// Who the process is to the permission bits, asked once: no run changes it.
struct Credentials {
    uid_t owner = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;
    bool known = false;      // false: every question goes to the kernel
    bool overrides = false;  // may write whatever the bits say (CAP_DAC_OVERRIDE)

    static Credentials of_process() {
        Credentials c;
        c.owner = ::geteuid();
        c.group = ::getegid();
        const int count = ::getgroups(0, nullptr);
        if (count < 0) return c;
        c.groups.resize(static_cast<std::size_t>(count));
        if (::getgroups(count, c.groups.data()) != count) return c;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &header, data) != 0) return c;
        c.overrides = (data[0].effective & (1U << CAP_DAC_OVERRIDE)) != 0;
        c.known = true;
        return c;
    }

    bool in_group(gid_t g) const {
        if (g == group) return true;
        for (const gid_t member : groups)
            if (member == g) return true;
        return false;
    }
};

const Credentials& credentials() {
    static posix::AskedOnce<Credentials> c;
    return c.get(Credentials::of_process);
}

// The id a user namespace shows for one it cannot map, over which its
// capabilities give nothing.
constexpr std::uint32_t kOverflowId = 65534;

// The kernel's own rule for a file without an ACL: the owner's bits for its
// owner, the group's for its group, the others' for the rest.
bool bits_let_write(const FileFacts& facts, const Credentials& c) {
    if (c.overrides) return facts.owner != kOverflowId && facts.group != kOverflowId;
    if (facts.owner == c.owner) return (facts.permissions & S_IWUSR) != 0;
    if (c.in_group(static_cast<gid_t>(facts.group))) return (facts.permissions & S_IWGRP) != 0;
    return (facts.permissions & S_IWOTH) != 0;
}

}  // namespace

// One look at the name gives the facts and the immutable flag alike; a
// kernel without statx is looked at as every system is.
Result<FileFacts> look_up(const File& dir, const char* name) {
    const int at = posix::fd_of(dir);
    struct statx sx {};
    if (::statx(at, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return errno == ENOSYS ? posix::facts_at(at, name, false) : posix::last_error();
    struct stat st {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = static_cast<ino_t>(sx.stx_ino);
    st.st_mode = sx.stx_mode;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
    st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
    Result<FileFacts> facts = posix::facts_from(st);
    // Names are read relative to the working directory alone; a file
    // elsewhere is never taken to be plain.
    if (!facts->regular() || at != AT_FDCWD) return facts;
    // An immutable file refuses every write, whatever its bits say.
    if ((sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0) return facts;
    const ssize_t listed = ::llistxattr(name, nullptr, 0);
    facts->plain = listed == 0 || (listed < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP));
    return facts;
}

Error may_write(const File& dir, const char* name, const FileFacts& facts) {
    const Credentials& c = credentials();
    if (facts.plain && c.known && bits_let_write(facts, c)) return Error::none;
    // With an ACL, a capability that may not reach the file, an immutable
    // file, or bits that refuse: the kernel says, and says why.
    return posix::write_access(posix::fd_of(dir), name);
}

}  // namespace kesto
