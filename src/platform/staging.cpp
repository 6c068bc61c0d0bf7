#include "platform/staging.hpp"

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

#include "platform/deferred_close.hpp"
#include "platform/facilities.hpp"

namespace kesto {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file
constexpr mode_t kPermissionBits = 07777;
constexpr int kNameAttempts = 100;
// How often a commit gives back what a racing process swapped in before it
// gives up; each round needs that process to win another race.
constexpr int kCommitRounds = 64;

// Named temporary files a signal must not leave behind. A handler may read
// a slot only while it is marked in use, and the mark is set last.
struct PendingName {
    std::atomic<int> in_use{0};
    int dir = -1;
    std::array<char, 64> name{};
};
std::array<PendingName, 16> g_pending;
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

// False when every slot is taken: a name the handlers cannot remove is
// never made.
bool remember(int dir, const std::string& name) {
    install_handlers();
    for (auto& p : g_pending) {
        int expected = 0;
        if (p.in_use.load() != 0) continue;
        p.dir = dir;
        std::snprintf(p.name.data(), p.name.size(), "%s", name.c_str());
        if (p.in_use.compare_exchange_strong(expected, 1)) return true;
    }
    return false;
}

void forget(int dir, const std::string& name) {
    for (auto& p : g_pending)
        if (p.in_use.load() && p.dir == dir && name == p.name.data()) p.in_use.store(0);
}

// A hidden name no other run picks: the process id, a counter and the clock.
std::string unique_name() {
    static std::atomic<unsigned> counter = 0;
    static const int pid = static_cast<int>(::getpid());
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), ".dazivari-%d-%u-%lx", pid, ++counter,
                  static_cast<unsigned long>(now.tv_nsec));
    return text.data();
}

// The process's umask, read without changing it (which would race with any
// other thread creating a file); nothing where /proc does not tell.
std::optional<mode_t> current_umask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return std::nullopt;
    std::optional<mode_t> mask;
    std::array<char, 256> line{};
    unsigned value = 0;
    while (std::fgets(line.data(), static_cast<int>(line.size()), status) != nullptr)
        if (std::sscanf(line.data(), "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value);
    std::fclose(status);
    return mask;
}

bool exchange(int dir, const char* a, const char* b) {
    return ::renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0;
}

bool same_file(const std::optional<FileFacts>& found, const FileFacts& checked) {
    return found && found->id == checked.id && found->regular == checked.regular && found->link == checked.link;
}

// Forces a directory's entries to disk; `dir` may be an O_PATH descriptor.
bool sync_directory(int dir) {
    const Fd readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable && ::fsync(readable.get()) == 0;
}

}  // namespace

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = other.dir_;
        fd_ = std::move(other.fd_);
        name_ = std::move(other.name_);
        error_ = other.error_;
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
        if (!remember(dir, name)) {
            errno = ENFILE;
            break;
        }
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
    if (!staged.fd_) staged.error_ = errno;
    return staged;
}

bool StagedFile::take_attributes_of(const FileFacts& replaced) {
    // What a new file gets anyway, learnt once: most replaced files have it.
    static const uid_t owner = ::geteuid();
    static const gid_t group = ::getegid();
    static const std::optional<mode_t> mask = current_umask();
    // Only a privileged process may give a file away; elsewhere the new file
    // stays the process's own, which is no wider than what it replaces.
    if (replaced.owner != owner || replaced.group != group) {
        [[maybe_unused]] const int ignored = ::fchown(fd_.get(), replaced.owner, replaced.group);
    }
    // After fchown, which may clear the set-id bits.
    const mode_t bits = replaced.mode & kPermissionBits;
    if (mask && bits == (kNewFileMode & ~*mask) && replaced.owner == owner && replaced.group == group) return true;
    return ::fchmod(fd_.get(), bits) == 0;
}

bool StagedFile::name_unnamed_file() {
    // An unnamed file gets a name of its own first: linkat cannot replace.
    std::array<char, 32> self{};
    std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd_.get());
    name_ = claim_hidden_name(dir_, [&](const char* temp) {
        return ::linkat(AT_FDCWD, self.data(), dir_, temp, AT_SYMLINK_FOLLOW) == 0 ||
               ::linkat(fd_.get(), "", dir_, temp, AT_EMPTY_PATH) == 0;
    });
    return !name_.empty();
}

StagedFile::Commit StagedFile::commit(const char* name, const std::optional<FileFacts>& expected, bool durable) {
    if (durable && ::fsync(fd_.get()) != 0) return give_up();
    const auto mine = facts_of(fd_.get());
    if (!mine) return give_up();
    if (name_.empty() && !name_unnamed_file()) return give_up();
    if (!fd_.close()) return give_up();

    Commit result = Commit::changed;
    if (expected) {
        result = replace(name, *expected, mine->id);
    } else if (::renameat2(dir_, name_.c_str(), dir_, name, RENAME_NOREPLACE) == 0 ||
               ((errno == EINVAL || errno == ENOSYS) && ::renameat(dir_, name_.c_str(), dir_, name) == 0)) {
        // The name was free and still is: nothing that turned up meanwhile is replaced.
        forget(dir_, name_);
        name_.clear();
        result = Commit::done;
    } else if (errno != EEXIST) {
        return give_up();
    }
    if (result != Commit::done) {
        discard();
        return result;
    }
    if (durable && !sync_directory(dir_)) return Commit::failed;
    return Commit::done;
}

// Swaps the file with what stands at `name`, then looks at what came back:
// only the file that was checked is removed. Anything else is swapped back
// until the new file returns, and the new file is then removed.
StagedFile::Commit StagedFile::replace(const char* name, const FileFacts& expected, const FileId& mine) {
    if (!exchange(dir_, name_.c_str(), name)) {
        if (errno == ENOENT) return Commit::changed;  // what was checked is gone
        // No exchange on this file system: a plain rename, which cannot look.
        if ((errno == EINVAL || errno == ENOSYS) && ::renameat(dir_, name_.c_str(), dir_, name) == 0) {
            forget(dir_, name_);
            name_.clear();
            return Commit::done;
        }
        return give_up();
    }
    // The hidden name now holds what stood at `name`. It is held by a
    // descriptor and unlinked at once, so no name is left to it; its blocks
    // are freed at its last close, off this path.
    Fd displaced(::openat(dir_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // Unable to look for want of descriptors: given back, and a failure.
    const Commit unchecked = displaced || !is_resource_error(errno) ? Commit::changed : Commit::failed;
    if (displaced && same_file(facts_of(displaced.get()), expected)) {
        ::unlinkat(dir_, name_.c_str(), 0);
        forget(dir_, name_);
        name_.clear();
        close_later(std::move(displaced));
        return Commit::done;
    }
    displaced.reset();
    for (int round = 0; round < kCommitRounds; ++round) {
        if (!exchange(dir_, name_.c_str(), name)) break;
        const auto back = facts_at(dir_, name_.c_str());
        if (back && back->id == mine) return unchecked;  // the caller removes it
    }
    // Something not ours stays under the hidden name, which no cleanup may remove.
    forget(dir_, name_);
    name_.clear();
    return Commit::changed;
}

StagedFile::Commit StagedFile::give_up() {
    error_ = errno;
    discard();
    errno = error_;
    return Commit::failed;
}

void StagedFile::discard() {
    fd_.reset();
    if (name_.empty()) return;
    ::unlinkat(dir_, name_.c_str(), 0);
    forget(dir_, name_);
    name_.clear();
}

}  // namespace kesto
