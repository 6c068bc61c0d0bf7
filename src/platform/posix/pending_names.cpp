// Hidden files that a signal must not leave behind: the signal handlers
// remove every name in the table, then end the process as the signal would.
#include <array>
#include <csignal>
#include <cstdio>
#include <string>
#include <time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"

namespace kesto::posix {

namespace {

// A handler may read a slot only while it is marked in use, and the mark is
// set last. Only the main thread makes staged names (the workers block the
// signals), so a plain signal-safe flag suffices.
struct PendingName {
    volatile std::sig_atomic_t in_use = 0;
    int dir = -1;
    std::array<char, 64> name{};
    // Once set, the name is removed only while it holds one of these files:
    // the staged file, or the file it replaced. What another process put
    // there meanwhile stays.
    volatile std::sig_atomic_t checked = 0;
    dev_t device = 0;
    ino_t own = 0;
    ino_t replaced = 0;
};
std::array<PendingName, 16> g_pending;
bool g_handlers_installed = false;

constexpr std::array kCleanupSignals{SIGINT, SIGTERM, SIGHUP};

bool may_remove(const PendingName& p) {
    if (p.checked == 0) return true;
    struct stat st {};
    if (::fstatat(p.dir, p.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return st.st_dev == p.device && (st.st_ino == p.own || st.st_ino == p.replaced);
}

extern "C" void remove_pending_and_die(int signal) {
    for (auto& p : g_pending)
        if (p.in_use != 0 && may_remove(p)) ::unlinkat(p.dir, p.name.data(), 0);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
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

}  // namespace

bool remember_pending(int dir, const std::string& name) {
    install_handlers();
    for (auto& p : g_pending) {
        if (p.in_use != 0) continue;
        p.dir = dir;
        std::snprintf(p.name.data(), p.name.size(), "%s", name.c_str());
        p.checked = 0;
        p.in_use = 1;
        return true;
    }
    // A name the handlers could not remove is never made.
    errno = ENFILE;
    return false;
}

void pending_holds(int dir, const std::string& name, const FileId& own, const FileId& replaced) {
    for (auto& p : g_pending) {
        if (p.in_use == 0 || p.dir != dir || name != p.name.data()) continue;
        p.checked = 0;
        p.device = static_cast<dev_t>(own.device);
        p.own = static_cast<ino_t>(own.inode);
        p.replaced = static_cast<ino_t>(replaced.device == own.device ? replaced.inode : own.inode);
        p.checked = 1;
    }
}

void forget_pending(int dir, const std::string& name) {
    for (auto& p : g_pending)
        if (p.in_use != 0 && p.dir == dir && name == p.name.data()) p.in_use = 0;
}

// The process id, a counter and the clock: no other run picks the same.
std::string unique_hidden_name() {
    static unsigned counter = 0;
    static const int pid = static_cast<int>(::getpid());
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), ".dazivari-%d-%u-%lx", pid, ++counter,
                  static_cast<unsigned long>(now.tv_nsec));
    return text.data();
}

}  // namespace kesto::posix
