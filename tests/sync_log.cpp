// Preloaded into the program by the end-to-end tests: writes a line for
// every fsync and fdatasync that succeeds (the file's kind, device and
// inode) and for every rename that succeeds (the new name's last
// component), in call order, to the file DAZIVARI_SYNC_LOG names. With
// DAZIVARI_LOG_WRITES set, also one for every pwrite and fchown (the
// permission bits and group of the file, as they stand before the call); with
// DAZIVARI_SLOW_UMASK set, a umask of 0 stands two milliseconds before the
// call returns, as if the process were descheduled there; with
// DAZIVARI_NO_MEMORY_FROM=N, every allocation from the Nth on fails, as when
// memory runs out. A build with a sanitizer keeps its
// allocator: the library then leaves malloc alone. With DAZIVARI_FAIL_SYNC
// set to "file" or "directory", every fsync and fdatasync of that kind fails
// with an input/output error, as on a failing disk; with
// DAZIVARI_FAIL_REMOVALS set, so does every removal of a hidden name; with
// DAZIVARI_FAIL_READS_OF naming a file of the working directory, every read
// of it after the first DAZIVARI_FAIL_READS_AFTER (0 if unset) fails so;
// with DAZIVARI_FAIL_LOOKS_AFTER_EXCHANGE set, every fstatat after the first
// exchanging rename fails so, as on a disk that fails just then. With
// DAZIVARI_CUT naming a file of the working directory, the file is cut to
// DAZIVARI_CUT_TO bytes once DAZIVARI_CUT_AFTER (1 if unset) reads of it
// have returned, as when another process truncates it under the run. With
// DAZIVARI_MOVE_DIR naming a directory of the working directory, the first
// write of a file moves it to DAZIVARI_MOVE_TO and makes a new, empty one
// in its place, as another process may while a member is written there.
// Its reads replace the C library's, which a fortified build defines inline.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void log_line(const char* line) {
    const char* path = std::getenv("DAZIVARI_SYNC_LOG");
    if (path == nullptr) return;
    const int saved = errno;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(fd, line, std::strlen(line));
        ::close(fd);
    }
    errno = saved;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// What a call a failing disk fails returns.
int failed_as_on_a_failing_disk() {
    errno = EIO;
    return -1;
}

// Whether DAZIVARI_FAIL_SYNC makes the sync of `fd` fail.
bool sync_fails(int fd) {
    const char* kind = std::getenv("DAZIVARI_FAIL_SYNC");
    struct stat st {};
    if (kind == nullptr || ::fstat(fd, &st) != 0) return false;
    return std::strcmp(kind, S_ISDIR(st.st_mode) ? "directory" : "file") == 0;
}

std::atomic<bool> exchanged{false};

std::atomic<int> reads_of_the_file{0};

// Whether DAZIVARI_FAIL_READS_OF makes this read of `fd` fail.
bool read_fails(int fd) {
    const char* name = std::getenv("DAZIVARI_FAIL_READS_OF");
    struct stat named {}, st {};
    if (name == nullptr || ::stat(name, &named) != 0 || ::fstat(fd, &st) != 0) return false;
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) return false;
    const char* after = std::getenv("DAZIVARI_FAIL_READS_AFTER");
    return reads_of_the_file.fetch_add(1) >= (after != nullptr ? std::atoi(after) : 0);
}

std::atomic<int> reads_before_the_cut{0};

// Cuts the file DAZIVARI_CUT names once its reads are done, as it says.
void cut_when_due(int fd) {
    const char* name = std::getenv("DAZIVARI_CUT");
    const char* to = std::getenv("DAZIVARI_CUT_TO");
    struct stat named {}, st {};
    if (name == nullptr || to == nullptr || ::stat(name, &named) != 0 || ::fstat(fd, &st) != 0) return;
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) return;
    const char* after = std::getenv("DAZIVARI_CUT_AFTER");
    if (reads_before_the_cut.fetch_add(1) + 1 == (after != nullptr ? std::atoi(after) : 1)) {
        [[maybe_unused]] const int ignored = ::truncate(name, std::atoll(to));
    }
}

std::atomic<bool> directory_moved{false};

void move_directory_once() {
    const char* dir = std::getenv("DAZIVARI_MOVE_DIR");
    const char* to = std::getenv("DAZIVARI_MOVE_TO");
    if (dir == nullptr || to == nullptr || directory_moved.exchange(true)) return;
    if (::rename(dir, to) == 0) ::mkdir(dir, 0755);
}

void log_sync(const char* call, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    char line[128];
    std::snprintf(line, sizeof line, "%s %s %llu:%llu\n", call, S_ISDIR(st.st_mode) ? "directory" : "file",
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    log_line(line);
}

void log_rename(const char* to) {
    const char* slash = std::strrchr(to, '/');
    char line[512];
    std::snprintf(line, sizeof line, "rename %s\n", slash != nullptr ? slash + 1 : to);
    log_line(line);
}

void log_write(const char* call, int fd) {
    struct stat st {};
    if (std::getenv("DAZIVARI_LOG_WRITES") == nullptr || ::fstat(fd, &st) != 0) return;
    char line[64];
    std::snprintf(line, sizeof line, "%s %o %u\n", call, static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_gid));
    log_line(line);
}

#ifndef DAZIVARI_SYNC_LOG_KEEPS_MALLOC
std::atomic<int> allocations{0};

// Whether DAZIVARI_NO_MEMORY_FROM makes this allocation fail.
bool no_memory_from_here() {
    const char* from = std::getenv("DAZIVARI_NO_MEMORY_FROM");
    return from != nullptr && allocations.fetch_add(1) >= std::atoi(from);
}
#endif

// Said first, so that a run whose log is empty shows the library was not loaded.
[[gnu::constructor]] void loaded() { log_line("loaded\n"); }

}  // namespace

extern "C" {

#ifndef DAZIVARI_SYNC_LOG_KEEPS_MALLOC
// glibc's own allocator, which every other allocation and free reaches.
void* __libc_malloc(size_t size);

void* malloc(size_t size) {
    if (no_memory_from_here()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (sync_fails(fd)) return failed_as_on_a_failing_disk();
    const int result = real(fd);
    if (result == 0) log_sync("fsync", fd);
    return result;
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    if (sync_fails(fd)) return failed_as_on_a_failing_disk();
    const int result = real(fd);
    if (result == 0) log_sync("fdatasync", fd);
    return result;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (read_fails(fd)) return failed_as_on_a_failing_disk();
    const ssize_t got = real(fd, buffer, count, offset);
    cut_when_due(fd);
    return got;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    log_write("write", fd);
    move_directory_once();
    return real(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    log_write("write", fd);
    move_directory_once();
    return real(fd, buffer, count, offset);
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
    static const auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    log_write("chown", fd);
    return real(fd, owner, group);
}

mode_t umask(mode_t mask) noexcept {
    static const auto real = next<mode_t (*)(mode_t)>("umask");
    const mode_t old = real(mask);
    if (mask == 0 && std::getenv("DAZIVARI_SLOW_UMASK") != nullptr) {
        const struct timespec pause {0, 2000000};
        ::nanosleep(&pause, nullptr);
    }
    return old;
}

int unlinkat(int dir, const char* name, int flags) noexcept {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    if (std::getenv("DAZIVARI_FAIL_REMOVALS") != nullptr && std::strncmp(name, ".dazivari-", 10) == 0)
        return failed_as_on_a_failing_disk();
    return real(dir, name, flags);
}

int rename(const char* from, const char* to) noexcept {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    if (result == 0) log_rename(to);
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = real(from_dir, from, to_dir, to);
    if (result == 0) log_rename(to);
    return result;
}

int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    if (exchanged && std::getenv("DAZIVARI_FAIL_LOOKS_AFTER_EXCHANGE") != nullptr)
        return failed_as_on_a_failing_disk();
    return real(dir, path, st, flags);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const int result = real(from_dir, from, to_dir, to, flags);
    if (result == 0 && (flags & RENAME_EXCHANGE) != 0) exchanged = true;
    if (result == 0) log_rename(to);
    return result;
}

}  // extern "C"
