#include <cstdint>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/advice.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

namespace {
// cachestat(2), which the C library does not declare yet.
constexpr long kCachestat = 451;
struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;  // 0: to the end
};
struct Cachestat {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};
// File systems where a hint was measured to cost more than it saves, or
// where threads naming side by side were measured to gain.
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;

long file_system_of(int fd) {
    struct statfs fs {};
    // The working directory is known by no descriptor of its own.
    const int got = fd == AT_FDCWD ? ::statfs(".", &fs) : ::fstatfs(fd, &fs);
    return got == 0 ? static_cast<long>(fs.f_type) : 0;
}

}  // namespace

void drop_clean_cache(const File& dir, const char* name) {
    const File file = posix::adopt(::openat(posix::fd_of(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return;
    const int fd = posix::fd_of(file);
    // tmpfs keeps no other copy of the pages; btrfs ran slower for the drop
    // (ext4, xfs and the root disk up to twice as fast).
    const long type = file_system_of(fd);
    if (type == kTmpfsMagic || type == kBtrfsMagic) return;
    CachestatRange range{0, 0};
    Cachestat stat{};
    if (::syscall(kCachestat, fd, &range, &stat, 0) != 0) return;
    if (stat.dirty == 0 && stat.writeback == 0 && stat.cached > 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

bool names_side_by_side_pay(const File& dir) { return file_system_of(posix::fd_of(dir)) == kTmpfsMagic; }

// btrfs ran slower with the early write-out (its own write-back gathers
// better); ext4 and the root disk faster, xfs and tmpfs alike.
bool write_out_pays(const File& file) { return file_system_of(posix::fd_of(file)) != kBtrfsMagic; }

void start_write_out(const File& file, std::uint64_t at, std::uint64_t length) {
    ::sync_file_range(posix::fd_of(file), static_cast<off_t>(at), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace kesto
