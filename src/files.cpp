/*
 * Wraps the Linux file calls the tool needs, so that callers see whole transfers instead of
 * partial or interrupted ones. The positioned read and write loop until done, and the block reader
 * and writer sit on top of them, each tracking its own file position without moving the
 * descriptor's. Failures come back as an empty handle, a false or a short count, with errno for
 * the cause. Gathered output reaches the file only through a flush, and destroying a writer does
 * not flush it, so its user must do so last.
 */
#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto {

Facilities& facilities() {
    static Facilities f;
    return f;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Fd::close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close reports an error.
    const bool ok = ::close(std::exchange(fd_, -1)) == 0;
    return ok || errno == EINTR;
}

namespace {
// A stat block in the shape the tool uses.
FileFacts facts_from(const struct stat& st) {
    FileFacts f;
    f.id = FileId{st.st_dev, st.st_ino};
    f.length = static_cast<std::uint64_t>(st.st_size);
    f.mode = st.st_mode;
    f.owner = st.st_uid;
    f.group = st.st_gid;
    f.regular = S_ISREG(st.st_mode);
    constexpr std::uint64_t kStatBlock = 512;
    // st_blocks counts units of 512 bytes: a file of 1048576 bytes with 8 blocks has 4096 bytes
    // allocated, so it may hold holes.
    f.may_have_holes = static_cast<std::uint64_t>(st.st_blocks) * kStatBlock < f.length;
    return f;
}
}  // namespace

std::optional<FileFacts> facts_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return facts_from(st);
}

std::optional<FileFacts> facts_at(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return facts_from(st);
}

bool is_resource_error(int error) {
    switch (error) {
        case EMFILE: case ENFILE: case ENOSPC: case EDQUOT: case ENOMEM: case EIO: case EFBIG:
            return true;
        default:
            return false;
    }
}

std::string host_name(std::string_view dos_name) {
    std::string name(dos_name);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

Fd open_file_for_reading(int dir, const char* name, FileFacts& facts) {
    Fd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    // Checked on the open descriptor, not on the name, so the facts belong to the very file that
    // will be read even if the name is replaced meanwhile.
    const auto f = facts_of(fd.get());
    if (!f || !f->regular) {
        errno = EINVAL;
        return Fd();
    }
    facts = *f;
    return fd;
}

std::size_t read_at(int fd, std::uint64_t position, void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // Cleared so that an error left by an earlier call is not taken for a failed read when the
    // count comes back short.
    errno = 0;
    while (done < count) {
        const std::uint64_t at = position + done;
        // A position above INT64_MAX would turn negative as an off_t; it is treated like the end
        // of the file.
        if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
        const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool write_at(int fd, std::uint64_t position, const void* buffer, std::size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t put = ::pwrite(fd, in, count, static_cast<off_t>(position));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        // Without this a write that makes no progress would loop forever; it is reported as a full
        // device.
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        in += put;
        position += static_cast<std::uint64_t>(put);
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

void ensure_standard_descriptors() {
    // The order must go upwards: once the lower numbers are taken, the lowest free one is fd
    // itself.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor, which is this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd && null >= 0) ::close(null);
    }
}

std::size_t raise_descriptor_limit(std::size_t wanted) {
    // Room for the standard streams, the container, the list and the rest.
    constexpr rlim_t kReserve = 32;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // For 1000 wanted, 1032 are needed. A soft limit of 1024 under a hard limit of 4096 rises to
    // 1032 and the result is 1000; with the hard limit also at 1024 the result is 992.
    const rlim_t needed = static_cast<rlim_t>(wanted) + kReserve;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    return limit.rlim_cur > kReserve ? std::min<std::size_t>(wanted, limit.rlim_cur - kReserve) : 0;
}

bool BlockReader::read_exact(void* out, std::size_t count) {
    auto* to = static_cast<BYTE*>(out);
    while (count > 0) {
        // Unread bytes lie between begin_ and end_, and a refill happens only when they meet. A
        // false return may leave the front of the caller's buffer already filled.
        if (begin_ == end_) {
            begin_ = 0;
            end_ = read_at(fd_, next_, block_.data(), block_.size());
            next_ += end_;
            if (end_ == 0) return false;
        }
        const std::size_t take = std::min(count, end_ - begin_);
        std::memcpy(to, block_.data() + begin_, take);
        begin_ += take;
        to += take;
        count -= take;
    }
    return true;
}

bool BlockWriter::write(const void* data, std::size_t count) {
    const auto* from = static_cast<const BYTE*>(data);
    while (count > 0) {
        // A full block is written only when more bytes arrive, so even an exactly full one waits
        // for the next write or a flush.
        if (used_ == block_.size() && !flush()) return false;
        const std::size_t take = std::min(count, block_.size() - used_);
        std::memcpy(block_.data() + used_, from, take);
        used_ += take;
        from += take;
        count -= take;
    }
    return true;
}

BYTE* BlockWriter::room(std::size_t count) {
    // The bytes must lie in one piece, so a block too full for them is emptied first: with 65000
    // used and 1000 asked for, the result is the start of the block.
    if (used_ + count > block_.size() && !flush()) return nullptr;
    return block_.data() + used_;
}

bool BlockWriter::flush_and_move_to(std::uint64_t position) {
    // Must come before next_ changes, or the gathered bytes would land at the new position.
    if (!flush()) return false;
    next_ = position;
    return true;
}

bool BlockWriter::flush() {
    if (used_ == 0) return true;
    // On failure used_ and next_ stay as they were, so another flush tries the same bytes at the
    // same position.
    if (!write_at(fd_, next_, block_.data(), used_)) return false;
    next_ += used_;
    used_ = 0;
    return true;
}

}  // namespace kesto
