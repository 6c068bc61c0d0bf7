#include "platform/file.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"

namespace kesto {

using posix::fd_of;
using posix::last_error;

// The working directory's handle (AT_FDCWD, below 0) names it and owns nothing.
void File::reset() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = kNone;
}

Error File::close() {
    const int fd = static_cast<int>(release());
    if (fd < 0) return Error::none;
    // The descriptor is released even when close reports an error; EINTR
    // says only that the close was interrupted.
    if (::close(fd) == 0 || errno == EINTR) return Error::none;
    return last_error();
}

namespace posix {

FileFacts facts_from(const struct stat& st) {
    FileFacts f;
    f.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    f.kind = S_ISREG(st.st_mode) ? Kind::regular
           : S_ISDIR(st.st_mode) ? Kind::directory
           : S_ISLNK(st.st_mode) ? Kind::link
           : S_ISFIFO(st.st_mode) ? Kind::fifo
                                 : Kind::other;
    f.length = static_cast<std::uint64_t>(st.st_size);
    f.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    f.owner = static_cast<std::uint32_t>(st.st_uid);
    f.group = static_cast<std::uint32_t>(st.st_gid);
    const auto nanoseconds = [](const struct timespec& t) {
        constexpr std::uint64_t kPerSecond = 1000000000;
        return static_cast<std::uint64_t>(t.tv_sec) * kPerSecond + static_cast<std::uint64_t>(t.tv_nsec);
    };
    f.modified = nanoseconds(st.st_mtim);
    f.changed = nanoseconds(st.st_ctim);
    constexpr std::uint64_t kStatBlock = 512;
    f.may_have_holes = static_cast<std::uint64_t>(st.st_blocks) * kStatBlock < f.length;
    return f;
}

Error lock_whole_file(int fd, int command) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however far the file grows
    int done;
    do done = ::fcntl(fd, command, &whole);
    while (done != 0 && errno == EINTR);
    if (done == 0) return Error::none;
    // A file system that keeps no locks, or no room left for one.
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return Error::unsupported;
    return last_error();
}

Result<FileFacts> facts_at(int dir, const char* name, bool follow) {
    struct stat st {};
    if (::fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    return facts_from(st);
}

}  // namespace posix

Result<FileFacts> facts_of(const File& file) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return last_error();
    return posix::facts_from(st);
}

Result<std::size_t> read_at(const File& file, std::uint64_t position, void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    bool pipe = false;
    while (done < count) {
        const std::uint64_t at = position + done;
        if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
        ssize_t got = pipe ? ::read(fd_of(file), out + done, count - done)
                           : ::pread(fd_of(file), out + done, count - done, static_cast<off_t>(at));
        if (got < 0 && errno == ESPIPE && !pipe) {
            pipe = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && done == 0) return last_error();
        if (got <= 0) break;
        const bool short_read = static_cast<std::size_t>(got) < count - done;
        done += static_cast<std::size_t>(got);
        // A pipe gives what its writer has written so far: waiting for more
        // could wait for bytes that only come once this reader has gone on.
        // A file gives fewer bytes than asked only at its end, as no signal
        // this process takes interrupts a read and returns.
        if (pipe || short_read) break;
    }
    return done;
}

Error write_at(const File& file, std::uint64_t position, const void* buffer, std::size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t put;
        do put = ::pwrite(fd_of(file), in, count, static_cast<off_t>(position));
        while (put < 0 && errno == EINTR);
        if (put < 0) return last_error();
        if (put == 0) return Error::io;
        in += put;
        position += static_cast<std::uint64_t>(put);
        count -= static_cast<std::size_t>(put);
    }
    return Error::none;
}

Error set_length(const File& file, std::uint64_t length) {
    return ::ftruncate(fd_of(file), static_cast<off_t>(length)) == 0 ? Error::none : last_error();
}

Error sync(const File& file) { return ::fsync(fd_of(file)) == 0 ? Error::none : last_error(); }

}  // namespace kesto
