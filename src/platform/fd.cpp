/*
 * Wraps descriptors, stat facts and positioned transfers over Linux calls. Failures come back as
 * errno values or the tool's own codes, as empty optionals, or as short counts. Opening and
 * looking up a file both follow links and accept only regular files; locate_file() instead
 * resolves a name to an open directory and a leaf, then checks that the two still lead to the file
 * it found.
 */
#include "platform/fd.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kesto {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Fd::close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close reports an error.
    const bool ok = ::close(std::exchange(fd_, -1)) == 0;
    // EINTR counts as closed: a retry could hit a number already given to another file.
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
    f.link = S_ISLNK(st.st_mode);
    constexpr std::uint64_t kStatBlock = 512;
    // Fewer bytes allocated than the length: 8 blocks cover 4096 bytes, so a length of 10000 sets
    // this. It is only a hint, as compressed files can look the same.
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
    // A link at the name is described itself, not its target.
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

Opened open_file_for_reading(int dir, const char* name) {
    Opened opened;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, since the type is checked
    // only afterwards.
    opened.fd = Fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!opened.fd) {
        opened.error = errno;
        return opened;
    }
    const auto f = facts_of(opened.fd.get());
    if (!f || !f->regular) {
        // errno is taken before reset(), whose close could overwrite it.
        opened.error = f ? kNotRegular : errno;
        opened.fd.reset();
        return opened;
    }
    opened.facts = *f;
    return opened;
}

// Answers like open_file_for_reading() but fills in only the facts and leaves the descriptor
// empty, so a later open can still fail.
Opened look_up_file_for_reading(int dir, const char* name) {
    Opened found;
    struct stat st {};
    if (::fstatat(dir, name, &st, 0) != 0) {
        found.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        found.error = kNotRegular;
    } else if (::faccessat(dir, name, R_OK, AT_EACCESS) != 0) {
        found.error = errno;
    } else {
        found.facts = facts_from(st);
    }
    return found;
}

namespace {

// The path the kernel knows an open file by; nothing where /proc does not tell.
std::optional<std::string> path_of(int fd) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(self.c_str(), path.data(), path.size());
    // readlink cuts a long path without an error, so a full buffer counts as failure. Pipes and
    // the like give text without a leading slash.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path.front() != '/') return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    return path;
}

}  // namespace

Location locate_file(const char* name) {
    Location place;
    std::string path = name;
    const Fd file(::open(name, O_PATH | O_CLOEXEC));
    if (file) {
        place.file = facts_of(file.get());
        if (!place.file || !place.file->regular) {
            place.error = place.file ? kNotRegular : errno;
            return place;
        }
        if (const auto real = path_of(file.get())) path = *real;
    } else {
        // A dangling link leads nowhere a file could be made.
        const int error = errno;
        // ENOENT with nothing at the name is the one failure let through: the file is yet to be
        // made, and place.file stays empty.
        if (error != ENOENT || facts_at(AT_FDCWD, name)) {
            place.error = error;
            return place;
        }
    }
    const auto slash = path.rfind('/');
    // "a" splits into "." and "a", "/a" into "/" and "a", "d/a" into "d" and "a".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    place.leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    place.dir = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.dir || place.leaf.empty()) {
        // An empty name gets here with "." opened but no leaf, and gives EISDIR.
        place.error = place.dir ? EISDIR : errno;
        return place;
    }
    // The file found must be the one its directory names.
    if (place.file) {
        const auto there = facts_at(place.dir.get(), place.leaf.c_str());
        // Catches a file renamed, replaced or removed between the two opens.
        if (!there || there->id != place.file->id) place.error = kMoved;
    }
    return place;
}

namespace {
// cachestat(2), which the C library does not declare yet.
constexpr long kCachestat = 451;
// This struct and the next go to the kernel as they are, so field order and widths must not
// change.
struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;  // 0: to the end
};
struct Cachestat {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};
}  // namespace

// Best effort: a failure at any step just leaves the cache as it is.
void drop_clean_cache(int dir, const char* name) {
    const Fd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return;
    CachestatRange range{0, 0};
    Cachestat stat{};
    if (::syscall(kCachestat, file.get(), &range, &stat, 0) != 0) return;
    // One dirty page, or one on its way to disk, is enough to leave the whole file cached.
    if (stat.dirty == 0 && stat.writeback == 0 && stat.cached > 0)
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
}

// The count returned falls short at the file's end and on an error alike: asking for 10 bytes with
// 6 left gives 6.
std::size_t read_at(int fd, std::uint64_t position, void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = position + done;
        // off_t is signed, so a larger offset would turn negative in the cast.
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
        // A failure may come after part of the bytes has reached the file. Zero counts as failure
        // too, or the loop might never end.
        if (put <= 0) return false;
        in += put;
        position += static_cast<std::uint64_t>(put);
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace kesto
