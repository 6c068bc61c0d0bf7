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
// exchanging rename fails so, as on a disk that fails just then; with
// DAZIVARI_FAIL_CLOSES set, every close of a regular file open for writing
// closes it and fails so, as a network file system reports a write it
// could not make only then; with DAZIVARI_SWAP_IN naming a file of the
// working directory and DAZIVARI_SWAP_OVER a name there, that file is
// renamed over the name once, just before the commit of a replace looks at
// what stands there (the plain form's second look at the name) or exchanges
// with it, as a racer that wins at that very step; with DAZIVARI_SWAP_IN and
// DAZIVARI_SWAP_OVER_HIDDEN set, that file is renamed over the first hidden
// name the program looks at, just before the look, as a racer that takes a
// staged file's name before its discard; with DAZIVARI_FAIL_LOOKS_AT_HIDDEN
// set, every fstatat of a hidden name fails so. With
// DAZIVARI_FAIL_ATTRIBUTE_LISTS set to EIO or EACCES, every listing of a
// file's extended attributes fails with that error; with
// DAZIVARI_FAIL_ACL_READS so, every read of an access ACL; with
// DAZIVARI_FAIL_ATTRIBUTE_SETS so, every setting of another attribute. With
// DAZIVARI_LOG_OPENS_OF naming a file of the working directory, every open
// that gives a descriptor of that file is logged ("open of the file"); with
// DAZIVARI_REWRITE_ON_READ_OF naming one, the first read of it is followed
// by a rewrite of the whole file at its length (every byte 'X'), as another
// process writing it while it is read. With DAZIVARI_CUT naming a file of
// the working directory, the file is cut to DAZIVARI_CUT_TO bytes once
// DAZIVARI_CUT_AFTER (1 if unset) reads of it have returned, as when
// another process truncates it under the run. With DAZIVARI_MOVE_DIR
// naming a directory of the working directory, the first write of a file
// moves it to DAZIVARI_MOVE_TO and makes a new, empty one in its place, as
// another process may while a member is written there. With
// DAZIVARI_PAUSE_AT set to "open", the first open for writing that makes no
// file is preceded and followed by a pause; set to "lock", the first
// exclusive lock taken is followed by one: a pause writes a byte to the FIFO
// DAZIVARI_PAUSE_FIFO names and waits for a byte from DAZIVARI_RESUME_FIFO,
// so that a test with rights the program lacks can change a name at that
// very step.
// Its reads replace the C library's, which a fortified build defines inline.
#undef _FORTIFY_SOURCE
// The program is built with 64-bit offsets and times and binds to pread64,
// pwrite64, fstatat64 and fcntl64 (__fstatat64_time64 and __fcntl_time64 on
// a 32-bit system); the
// library takes the C library's plain names, so that each wrapper stands
// under each name a build may bind to.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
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

std::atomic<int> looks_at_the_name{0};
std::atomic<bool> swapped{false};

// Whether `path` is the name DAZIVARI_SWAP_OVER names; the swap is then made
// if `now`, once.
void swap_if(const char* path, bool now) {
    const char* in = std::getenv("DAZIVARI_SWAP_IN");
    const char* over = std::getenv("DAZIVARI_SWAP_OVER");
    if (in == nullptr || over == nullptr || std::strcmp(path, over) != 0 || !now || swapped.exchange(true)) return;
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    const int saved = errno;
    if (real(in, over) == 0) log_line("swapped\n");
    errno = saved;
}

// Whether `fd` is a descriptor of the file the variable `variable` names.
bool is_named_file(const char* variable, int fd) {
    const char* name = std::getenv(variable);
    struct stat named {}, st {};
    if (name == nullptr || ::stat(name, &named) != 0 || ::fstat(fd, &st) != 0) return false;
    return st.st_dev == named.st_dev && st.st_ino == named.st_ino;
}

std::atomic<bool> rewritten{false};

// After a read of `fd`: the file DAZIVARI_REWRITE_ON_READ_OF names rewritten once, whole.
void rewrite_once(int fd) {
    if (!is_named_file("DAZIVARI_REWRITE_ON_READ_OF", fd) || rewritten.exchange(true)) return;
    struct stat st {};
    const int to = ::open(std::getenv("DAZIVARI_REWRITE_ON_READ_OF"), O_WRONLY | O_CLOEXEC);
    if (to < 0 || ::fstat(to, &st) != 0) return;
    static const auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(::dlsym(RTLD_NEXT, "pwrite"));
    char block[4096];
    std::memset(block, 'X', sizeof block);
    for (off_t at = 0; at < st.st_size;) {
        const auto count = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(sizeof block), st.st_size - at));
        const ssize_t put = real(to, block, count, at);
        if (put <= 0) break;
        at += put;
    }
    ::close(to);
    log_line("rewritten\n");
}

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
        [[maybe_unused]] const int ignored = ::truncate(name, static_cast<off_t>(std::atoll(to)));
    }
}

std::atomic<bool> directory_moved{false};

void move_directory_once() {
    const char* dir = std::getenv("DAZIVARI_MOVE_DIR");
    const char* to = std::getenv("DAZIVARI_MOVE_TO");
    if (dir == nullptr || to == nullptr || directory_moved.exchange(true)) return;
    if (::rename(dir, to) == 0) ::mkdir(dir, 0755);
}

// Says that the program stands at a step DAZIVARI_PAUSE_AT names, and waits
// for the test's answer (or its end, which closes the FIFO).
void pause_here(const char* step) {
    const char* at = std::getenv("DAZIVARI_PAUSE_AT");
    const char* paused = std::getenv("DAZIVARI_PAUSE_FIFO");
    const char* resume = std::getenv("DAZIVARI_RESUME_FIFO");
    if (at == nullptr || paused == nullptr || resume == nullptr || std::strcmp(at, step) != 0) return;
    const int saved = errno;
    const int out = ::open(paused, O_WRONLY | O_CLOEXEC);
    const int in = ::open(resume, O_RDONLY | O_CLOEXEC);
    char byte = 'p';
    if (out >= 0 && in >= 0 && ::write(out, &byte, 1) == 1) {
        while (::read(in, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    errno = saved;
}

std::atomic<bool> paused_at_open{false};
std::atomic<bool> paused_at_lock{false};

// The error DAZIVARI_FAIL_ATTRIBUTE_LISTS, DAZIVARI_FAIL_ACL_READS or
// DAZIVARI_FAIL_ATTRIBUTE_SETS (`variable`) names, or 0 where it is unset.
int attribute_failure(const char* variable) {
    const char* name = std::getenv(variable);
    if (name == nullptr) return 0;
    return std::strcmp(name, "EACCES") == 0 ? EACCES : EIO;
}

// Whether a read of `attribute` fails so; errno is then set.
bool acl_read_fails(const char* attribute) {
    const int error = attribute_failure("DAZIVARI_FAIL_ACL_READS");
    if (error == 0 || std::strcmp(attribute, "system.posix_acl_access") != 0) return false;
    errno = error;
    return true;
}

// Whether setting `attribute`, other than an access ACL, fails so; errno is then set.
bool attribute_set_fails(const char* attribute) {
    const int error = attribute_failure("DAZIVARI_FAIL_ATTRIBUTE_SETS");
    if (error == 0 || std::strcmp(attribute, "system.posix_acl_access") == 0) return false;
    errno = error;
    return true;
}

bool list_fails() {
    const int error = attribute_failure("DAZIVARI_FAIL_ATTRIBUTE_LISTS");
    if (error == 0) return false;
    errno = error;
    return true;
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

template <class Offset>
ssize_t read_at(ssize_t (*real)(int, void*, size_t, Offset), int fd, void* buffer, size_t count, Offset offset) {
    if (read_fails(fd)) return failed_as_on_a_failing_disk();
    const ssize_t got = real(fd, buffer, count, offset);
    if (got > 0) rewrite_once(fd);
    cut_when_due(fd);
    return got;
}

template <class Offset>
ssize_t written_at(ssize_t (*real)(int, const void*, size_t, Offset), int fd, const void* buffer, size_t count,
                   Offset offset) {
    log_write("write", fd);
    move_directory_once();
    return real(fd, buffer, count, offset);
}

bool is_hidden(const char* path) { return std::strncmp(path, ".dazivari-", 10) == 0; }

std::atomic<bool> swapped_over_hidden{false};

// Before the first look at a hidden name: DAZIVARI_SWAP_IN renamed over it, once.
void swap_over_hidden(int dir, const char* path) {
    const char* in = std::getenv("DAZIVARI_SWAP_IN");
    if (in == nullptr || std::getenv("DAZIVARI_SWAP_OVER_HIDDEN") == nullptr || !is_hidden(path) ||
        swapped_over_hidden.exchange(true))
        return;
    static const auto real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(::dlsym(RTLD_NEXT, "renameat"));
    const int saved = errno;
    if (real(AT_FDCWD, in, dir, path) == 0) log_line("swapped over the hidden name\n");
    errno = saved;
}

template <class Stat>
int looked_at(int (*real)(int, const char*, Stat*, int), int dir, const char* path, Stat* st, int flags) {
    swap_over_hidden(dir, path);
    if (is_hidden(path) && std::getenv("DAZIVARI_FAIL_LOOKS_AT_HIDDEN") != nullptr) return failed_as_on_a_failing_disk();
    if (std::getenv("DAZIVARI_SWAP_OVER") != nullptr && std::strcmp(path, std::getenv("DAZIVARI_SWAP_OVER")) == 0)
        swap_if(path, looks_at_the_name.fetch_add(1) + 1 == 2);
    if (exchanged && std::getenv("DAZIVARI_FAIL_LOOKS_AFTER_EXCHANGE") != nullptr)
        return failed_as_on_a_failing_disk();
    return real(dir, path, st, flags);
}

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

// The program opens files with openat alone, on every backend (openat64
// where it is built with 64-bit offsets): its one other open (nm -D) reads a
// list named by a path.
namespace {
int opened(int (*real)(int, const char*, int, ...), int dir, const char* path, int flags, va_list rest) {
    mode_t mode = 0;
    const bool makes = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    if (makes) mode = va_arg(rest, mode_t);
    const bool pauses = !makes && (flags & O_ACCMODE) != O_RDONLY && !paused_at_open.exchange(true);
    if (pauses) pause_here("open");
    const int fd = real(dir, path, flags, mode);
    if (pauses) pause_here("open");
    if (fd >= 0 && is_named_file("DAZIVARI_LOG_OPENS_OF", fd)) log_line("open of the file\n");
    return fd;
}
}  // namespace

int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    va_list rest;
    va_start(rest, flags);
    const int fd = opened(real, dir, path, flags, rest);
    va_end(rest);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    va_list rest;
    va_start(rest, flags);
    const int fd = opened(real, dir, path, flags, rest);
    va_end(rest);
    return fd;
}

// A lock's commands take a pointer, every other command an int or nothing,
// which the C library reads as a pointer too. The lock's type comes first
// in the struct of either offset size.
namespace {
int controlled(int (*real)(int, int, ...), int fd, int command, void* argument) {
    const int result = real(fd, command, argument);
    // F_SETLKW64 is the program's F_SETLKW where its offsets are wider than the library's.
    const bool exclusive = (command == F_SETLKW || command == F_SETLKW64 || command == F_OFD_SETLKW) &&
                           static_cast<const struct flock*>(argument)->l_type == F_WRLCK;
    if (result == 0 && exclusive && !paused_at_lock.exchange(true)) pause_here("lock");
    return result;
}
}  // namespace

int fcntl(int fd, int command, ...) {
    static const auto real = next<int (*)(int, int, ...)>("fcntl");
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    return controlled(real, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    static const auto real = next<int (*)(int, int, ...)>("fcntl64");
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    return controlled(real, fd, command, argument);
}

#if __TIMESIZE == 32
// The name a 32-bit program built with 64-bit times binds fcntl to.
int __fcntl_time64(int fd, int command, ...) {
    static const auto real = next<int (*)(int, int, ...)>("__fcntl_time64");
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    return controlled(real, fd, command, argument);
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
    return read_at(real, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return read_at(real, fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return written_at(real, fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return written_at(real, fd, buffer, count, offset);
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    bool fails = false;
    if (std::getenv("DAZIVARI_FAIL_CLOSES") != nullptr) {
        struct stat st {};
        const int mode = ::fcntl(fd, F_GETFL);
        fails = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }
    const int result = real(fd);
    return fails && result == 0 ? failed_as_on_a_failing_disk() : result;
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
    return looked_at(real, dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) noexcept {
    static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return looked_at(real, dir, path, st, flags);
}

#if __TIMESIZE == 32
// Its struct is the C library's own, which the library only passes on.
int __fstatat64_time64(int dir, const char* path, void* st, int flags) {
    static const auto real = next<int (*)(int, const char*, void*, int)>("__fstatat64_time64");
    return looked_at(real, dir, path, st, flags);
}
#endif

ssize_t listxattr(const char* path, char* list, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(const char*, char*, size_t)>("listxattr");
    return list_fails() ? -1 : real(path, list, size);
}

ssize_t llistxattr(const char* path, char* list, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(const char*, char*, size_t)>("llistxattr");
    return list_fails() ? -1 : real(path, list, size);
}

ssize_t flistxattr(int fd, char* list, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(int, char*, size_t)>("flistxattr");
    return list_fails() ? -1 : real(fd, list, size);
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr");
    return acl_read_fails(name) ? -1 : real(path, name, value, size);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(const char*, const char*, void*, size_t)>("lgetxattr");
    return acl_read_fails(name) ? -1 : real(path, name, value, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr");
    return acl_read_fails(name) ? -1 : real(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return attribute_set_fails(name) ? -1 : real(fd, name, value, size, flags);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    swap_if(to, (flags & RENAME_EXCHANGE) != 0);
    const int result = real(from_dir, from, to_dir, to, flags);
    if (result == 0 && (flags & RENAME_EXCHANGE) != 0) exchanged = true;
    if (result == 0) log_rename(to);
    return result;
}

}  // extern "C"
