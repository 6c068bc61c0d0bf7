/*
 * Puts a planned fault in the path of the wrapped system calls. Each __wrap_ function first asks
 * fails(), which runs the target's check, counts the call by kind and compares it with the plan,
 * and only then goes on to the __real_ function or returns -1. The plan, the counters and the
 * check share one state for the process, so a forked child arms its own copy and its parent learns
 * nothing from struck(). Before arm and after disarm calls pass straight through.
 */
#include "faults.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdarg>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

// The coverage build's profile writer, where it is linked in (fuzz/coverage).
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));
// Weak, so that a build without the profile runtime still links: the addresses are then null, and
// each use tests for that first.
extern "C" void __llvm_profile_set_filename(const char*) __attribute__((weak));

namespace fuzz::faults {

namespace {

struct State {
    bool armed = false;
    bool struck = false;
    bool checking = false;  // inside on_call's check: its own calls are not counted
    Plan plan;
    // One counter for each kind, indexed by the enum's value, so `kinds` has to stay last in Call.
    std::array<std::uint32_t, static_cast<std::size_t>(Call::kinds)> seen{};
    std::function<void(Call)> check;
};
State g;

}  // namespace

void arm(const Plan& plan) {
    // The counters start again here, so nth counts from the latest arm. The check is left as it
    // was, and on_call may come before or after.
    g.plan = plan;
    g.seen = {};
    g.struck = false;
    g.armed = true;
}

void disarm() {
    g.armed = false;
    // The result of struck() outlives this and is cleared by the next arm.
    g.check = nullptr;
}

bool struck() { return g.struck; }

void on_call(std::function<void(Call)> check) { g.check = std::move(check); }

void forked() {
    // The profile's name was made with the parent's process id; a name the
    // runtime already has is not made again, so the child's differs.
    static std::string name;
    if (__llvm_profile_set_filename != nullptr)
        if (const char* given = std::getenv("LLVM_PROFILE_FILE")) {
            name = std::string(given) + ".child.profraw";
            __llvm_profile_set_filename(name.c_str());
        }
}

void flush_coverage() {
    if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
}

// Whether the call fails, with errno set: counted, checked, and struck
// where it is the plan's.
static bool fails(Call call) {
    if (!g.armed || g.checking) return false;
    if (g.check) {
        // The check may open and read files through these same wrappers. Without the flag it would
        // call itself without end, and its reads would shift which call is the nth.
        g.checking = true;
        g.check(call);
        g.checking = false;
    }
    // Counted before comparing, so the first call is 1. With a plan of write and nth 2, the first
    // pwrite gets 1 and passes, reads in between leave the write counter alone, the second gets 2
    // and is struck, and the third gets 3 and passes.
    const std::uint32_t n = ++g.seen[static_cast<std::size_t>(call)];
    if (call != g.plan.call || n != g.plan.nth) return false;
    g.struck = true;
    // A signal takes precedence over an error where a plan holds both.
    if (g.plan.signal != 0) {
        ::raise(g.plan.signal);
        return false;  // a signal the process outlives: the call goes on
    }
    // Set last, since the check's own calls may have changed errno.
    errno = g.plan.error;
    return true;
}

}  // namespace fuzz::faults

using fuzz::faults::Call;
using fuzz::faults::fails;

extern "C" {

// The linker's --wrap sends references to a symbol to its __wrap_ name and resolves __real_ to the
// original. It goes by symbol name, so calls made inside an already linked shared library do not
// pass here.
int __real_openat64(int dir, const char* name, int flags, ...);
int __real_open64(const char* name, int flags, ...);
ssize_t __real_pread64(int fd, void* buffer, size_t count, off_t at);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_pwrite64(int fd, const void* buffer, size_t count, off_t at);
int __real_fsync(int fd);
int __real_ftruncate64(int fd, off_t length);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __real_unlinkat(int dir, const char* name, int flags);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int __real_raise(int signal);

// Whether an open with these flags may make a file, and so takes a mode.
static bool creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }
static Call open_kind(int flags) { return creates(flags) ? Call::create : Call::open; }

int __wrap_openat64(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    // The mode argument may be read only where the caller passed one. O_TMPFILE contains the
    // O_DIRECTORY bit, so creates() compares the whole mask: a plain directory open keeps mode 0
    // and counts as Call::open.
    if (creates(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (fails(open_kind(flags))) return -1;
    // Passing the mode is harmless for an open that makes no file, which ignores it.
    return __real_openat64(dir, name, flags, mode);
}

int __wrap_open64(const char* name, int flags, ...) {
    mode_t mode = 0;
    if (creates(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (fails(open_kind(flags))) return -1;
    return __real_open64(name, flags, mode);
}

ssize_t __wrap_pread64(int fd, void* buffer, size_t count, off_t at) {
    // A struck call never reaches the system, so it leaves nothing half done. pread64 and read
    // share one counter.
    return fails(Call::read) ? -1 : __real_pread64(fd, buffer, count, at);
}
ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    return fails(Call::read) ? -1 : __real_read(fd, buffer, count);
}
ssize_t __wrap_pwrite64(int fd, const void* buffer, size_t count, off_t at) {
    return fails(Call::write) ? -1 : __real_pwrite64(fd, buffer, count, at);
}
int __wrap_fsync(int fd) { return fails(Call::sync) ? -1 : __real_fsync(fd); }
int __wrap_ftruncate64(int fd, off_t length) { return fails(Call::truncate) ? -1 : __real_ftruncate64(fd, length); }
int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return fails(Call::link) ? -1 : __real_linkat(from_dir, from, to_dir, to, flags);
}
int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return fails(Call::rename) ? -1 : __real_renameat(from_dir, from, to_dir, to);
}
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    // Counted together with renameat, so a retry through the other function is the next call of
    // the same kind.
    return fails(Call::rename) ? -1 : __real_renameat2(from_dir, from, to_dir, to, flags);
}
int __wrap_unlinkat(int dir, const char* name, int flags) {
    return fails(Call::unlink) ? -1 : __real_unlinkat(dir, name, flags);
}
int __wrap_fchmod(int fd, mode_t mode) { return fails(Call::chmod) ? -1 : __real_fchmod(fd, mode); }
int __wrap_fchown(int fd, uid_t owner, gid_t group) { return fails(Call::chown) ? -1 : __real_fchown(fd, owner, group); }
int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    return fails(Call::set_xattr) ? -1 : __real_fsetxattr(fd, name, value, size, flags);
}
// A signal handler's last raise: the coverage of its cleanup is written first.
int __wrap_raise(int signal) {
    // Not put to fails(), as raise is no kind of Call.
    fuzz::faults::flush_coverage();
    return __real_raise(signal);
}

}  // extern "C"
