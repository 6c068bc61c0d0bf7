#include "staging.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kesto {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file
constexpr mode_t kPermissionBits = 0777;
constexpr int kNameAttempts = 100;

// Named temporary files a signal must not leave behind. A handler may read
// a slot only while it is marked in use, and the mark is set last.
struct PendingName {
    std::atomic<int> in_use{0};
    int dir = -1;
    std::array<char, 64> name{};
};
std::array<PendingName, 4> g_pending;
std::atomic<bool> g_handlers_installed{false};

constexpr std::array kCleanupSignals{SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_die(int signal) {
    for (auto& p : g_pending)
        if (p.in_use.load()) ::unlinkat(p.dir, p.name.data(), 0);
    // Ends the process with the signal's usual status.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void install_handlers() {
    if (g_handlers_installed.exchange(true)) return;
    for (const int s : kCleanupSignals) {
        struct sigaction old {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // a caller that ignores it keeps ignoring it
        struct sigaction act {};
        act.sa_handler = remove_pending_and_die;
        sigemptyset(&act.sa_mask);
        for (const int t : kCleanupSignals) sigaddset(&act.sa_mask, t);
        ::sigaction(s, &act, nullptr);
    }
}

PendingName* remember(int dir, const std::string& name) {
    install_handlers();
    for (auto& p : g_pending) {
        if (p.in_use.load()) continue;
        p.dir = dir;
        std::snprintf(p.name.data(), p.name.size(), "%s", name.c_str());
        p.in_use.store(1);
        return &p;
    }
    return nullptr;
}

void forget(int dir, const std::string& name) {
    for (auto& p : g_pending)
        if (p.in_use.load() && p.dir == dir && name == p.name.data()) p.in_use.store(0);
}

// A hidden name no other run picks: the process id, a counter and the clock.
std::string unique_name() {
    static unsigned counter = 0;
    static const int pid = static_cast<int>(::getpid());
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), ".dazivari-%d-%u-%lx", pid, ++counter,
                  static_cast<unsigned long>(now.tv_nsec));
    return text.data();
}

}  // namespace

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = other.dir_;
        fd_ = std::move(other.fd_);
        name_ = std::move(other.name_);
    }
    return *this;
}

// Makes something under a fresh hidden name in `dir`, trying again while the
// name is taken. The name is remembered for the signal handlers before it
// exists, so no signal can come between. Empty (errno set) on failure.
template <class Make>
std::string claim_hidden_name(int dir, Make make) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = unique_name();
        remember(dir, name);
        if (make(name.c_str())) return name;
        const int error = errno;
        forget(dir, name);
        errno = error;
        if (error != EEXIST) break;
    }
    return {};
}

StagedFile StagedFile::create(int dir) {
    StagedFile staged;
    staged.dir_ = dir;
    if (facilities().tmpfile) {
        staged.fd_ = Fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode));
        if (staged.fd_) return staged;
    }
    staged.name_ = claim_hidden_name(dir, [&](const char* name) {
        staged.fd_ = Fd(::openat(dir, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
        return static_cast<bool>(staged.fd_);
    });
    return staged;
}

void StagedFile::take_attributes_of(const FileFacts& replaced) {
    // What a new file gets anyway, learnt once: most replaced files have it.
    static const uid_t owner = ::geteuid();
    static const gid_t group = ::getegid();
    static const mode_t bits = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return kNewFileMode & ~mask;
    }();
    // Only the owner's own or a privileged process may do this; elsewhere the
    // new file stays the process's own.
    if ((replaced.owner != owner || replaced.group != group) && ::fchown(fd_.get(), replaced.owner, replaced.group) != 0)
        errno = 0;
    if ((replaced.mode & kPermissionBits) != bits) ::fchmod(fd_.get(), replaced.mode & kPermissionBits);
}

bool StagedFile::commit(const char* name) {
    if (name_.empty()) {
        // An unnamed file gets a name of its own first: linkat cannot replace.
        std::array<char, 32> self{};
        std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd_.get());
        name_ = claim_hidden_name(dir_, [&](const char* temp) {
            return ::linkat(AT_FDCWD, self.data(), dir_, temp, AT_SYMLINK_FOLLOW) == 0 ||
                   ::linkat(fd_.get(), "", dir_, temp, AT_EMPTY_PATH) == 0;
        });
        if (name_.empty()) return give_up();
    }
    if (!fd_.close()) return give_up();
    // Swapped with what stands at the name, which is then removed: ext4 writes
    // a file renamed over another out at once, which would cost every
    // replaced member a wait for the disk.
    if (::renameat2(dir_, name_.c_str(), dir_, name, RENAME_EXCHANGE) == 0) {
        discard();  // the old file, now under the hidden name
        return true;
    }
    if (::renameat(dir_, name_.c_str(), dir_, name) != 0) return give_up();
    forget(dir_, name_);
    name_.clear();
    return true;
}

bool StagedFile::give_up() {
    const int error = errno;
    discard();
    errno = error;
    return false;
}

void StagedFile::discard() {
    fd_.reset();
    if (name_.empty()) return;
    ::unlinkat(dir_, name_.c_str(), 0);
    forget(dir_, name_);
    name_.clear();
}

}  // namespace kesto
