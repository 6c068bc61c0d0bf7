// Running the built program in a directory of the test's own.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.hpp"

// What runs the program, when it is not this system's: dazivari.exe under wine.
#ifndef DAZIVARI_EMULATOR
#define DAZIVARI_EMULATOR ""
#endif

namespace test {

inline bool under_emulator() { return DAZIVARI_EMULATOR[0] != '\0'; }

// What a test needs that the emulator cannot show: the test is skipped
// under it, saying why (doc/hacking.md lists these).
#define SKIP_UNDER_EMULATOR(why) \
    if (test::under_emulator()) GTEST_SKIP() << "under the emulator: " << (why)

// Output written in text mode, as on DOS: every line must end in CR LF,
// and is given back with LF, so that it compares with what every system prints.
inline std::string from_windows_text(const std::string& out) {
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) ADD_FAILURE() << "a line ends without CR at byte " << i << " of: " << out;
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        text += out[i];
    }
    return text;
}

// Standard output the program wrote to a file: as from_windows_text under
// the emulator, as it is elsewhere.
inline std::string read_output(const fs::path& file) {
    const std::string out = read_file(file);
    return under_emulator() ? from_windows_text(out) : out;
}

// The reason said where a file size limit (RLIMIT_FSIZE) stops a write. The
// limit binds wine, which hands EFBIG to the program as a failure of no
// particular kind, read as an input/output error; Windows has no such limit.
// What the failure kept is said the same.
inline std::string file_size_limit_reason() { return under_emulator() ? "input/output error" : "file too large"; }

struct Run {
    int status = -1;  // exit status, or -1 when the program did not exit
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `cwd`; standard output and error are kept
// apart. Standard output comes through a pipe, which no file size limit
// cuts. `in_child` runs in the child just before the program starts (to
// set a limit, say).
inline Run run_program(const std::string& program, const fs::path& cwd, const std::vector<std::string>& args,
                       const std::function<void()>& in_child = {}) {
    TempDir capture;
    const std::string err_path = capture / "err";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (under_emulator()) argv.insert(argv.begin(), const_cast<char*>(DAZIVARI_EMULATOR));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (in_child) in_child();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    Run run;
    char block[4096];
    for (ssize_t got; (got = ::read(out_pipe[0], block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        run.out.append(block, static_cast<std::size_t>(got));
    }
    ::close(out_pipe[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.err = read_file(err_path);
    if (under_emulator()) run.out = from_windows_text(run.out);
    return run;
}

// Replaces this (forked) process with the program, started as run_program starts it.
[[noreturn]] inline void exec_dazivari(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    if (under_emulator()) argv.push_back(const_cast<char*>(DAZIVARI_EMULATOR));
    argv.push_back(const_cast<char*>(DAZIVARI_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

inline Run run_dazivari(const fs::path& cwd, const std::vector<std::string>& args,
                        const std::function<void()>& in_child = {}) {
    return run_program(DAZIVARI_PATH, cwd, args, in_child);
}

// The exit status of process `pid`, once it ends; -1 when a signal ended it.
inline int exit_status_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (up to ten seconds) until process `pid` holds `file` open; false
// at once when it has ended (it is left for its parent to reap).
inline bool wait_until_open(pid_t pid, const fs::path& file) {
    const auto fds = fs::path("/proc") / std::to_string(pid) / "fd";
    const auto wanted = fs::canonical(file);
    for (int i = 0; i < 10000; ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fds, ec))
            if (fs::read_symlink(e.path(), ec) == wanted) return true;
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// In the child: the logging library (tests/sync_log.cpp) preloaded into the
// program, logging to `log`. A sanitizer build wants its runtime first; the
// library touches nothing it watches.
inline void preload_sync_log(const fs::path& log) {
    ::setenv("LD_PRELOAD", DAZIVARI_SYNC_LOG_LIBRARY, 1);
    ::setenv("DAZIVARI_SYNC_LOG", log.c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
}

// In the child: an ordinary user, so that permissions hold even for root.
inline void as_ordinary_user() {
    if (::geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
}

// Runs the program as an ordinary user: a copy of it where that user can
// run it, wherever the build tree lies. `in_child` runs in the child first
// (to set a limit, say).
inline Run run_unprivileged(const fs::path& cwd, const std::vector<std::string>& args,
                            const std::function<void()>& in_child = {}) {
    TempDir bin;
    fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(DAZIVARI_PATH, bin / "dazivari");
    const auto run = run_program(bin / "dazivari", cwd, args, [&in_child] {
        if (in_child) in_child();
        as_ordinary_user();
    });
    EXPECT_NE(run.status, 126) << "could not become an ordinary user";
    return run;
}

// Whether the tool is built for Linux, with O_TMPFILE, exchanging renames,
// openat2 and /proc; the plain POSIX backend has none of them, and a test of
// a guarantee only they give is skipped there.
inline bool linux_backend() { return std::string_view(DAZIVARI_BACKEND) == "linux"; }

// Whether the program, built as the tests are, carries a sanitizer.
constexpr bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

inline const std::string kBanner = "\nKesto manager  Version " DAZIVARI_VERSION "\n\n";
inline const std::string kWriteError = "\nWrite error!\n";
inline const std::string kReadError = "\nRead error!\n";

// What follows the work when something was passed over, or when the run
// could do nothing: an empty line, then one line each.
inline std::string said(const std::vector<std::string>& lines) {
    std::string out = "\n";
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// `message` follows the banner, on standard output only, and the run ends
// with `status`.
inline void expect_run(const Run& run, int status, const std::string& message, const std::string& context = "") {
    EXPECT_EQ(run.status, status) << context;
    EXPECT_EQ(run.out, kBanner + message) << context;
    EXPECT_EQ(run.err, "") << context;
}

// The exit statuses: everything asked was done; something named was passed
// over or not written; the run failed (the usage, an unknown option, a
// container or list refused, a read, write or memory error).
inline constexpr int kAllDone = 0;
inline constexpr int kPassedOver = 1;
inline constexpr int kFailed = 2;

// The same where the message decides the status: none, everything was done;
// a read, write or memory error, the run failed; any other line (but a
// note) names what was passed over. A refusal passes kFailed itself.
inline void expect_run(const Run& run, const std::string& message, const std::string& context = "") {
    int status = message.empty() ? kAllDone : kPassedOver;
    for (const char* error : {"\nWrite error!\n", "\nRead error!\n", "\nMemory error!\n"})
        if (message.find(error) != std::string::npos) status = kFailed;
    expect_run(run, status, message, context);
}

// A run refused: the one line says why, and the run failed.
inline void expect_refused(const Run& run, const std::string& line, const std::string& context = "") {
    expect_run(run, kFailed, said({line}), context);
}

// Why this process cannot have mounts of its own, or nothing when it has
// them: a mount namespace of its own, where a mount is seen by the process
// and its children alone and goes with them. Nothing outside changes.
inline std::string no_private_mounts() {
    static const std::string why = [] () -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
        // Mounts made from now on stay in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts not made private: ") + std::strerror(errno);
        return "";
    }();
    return why;
}

// A tmpfs of `bytes` at `where`, in this process's own mount namespace (see
// no_private_mounts, which must say nothing first), until the object goes.
class PrivateTmpfs {
public:
    PrivateTmpfs(const fs::path& where, std::size_t bytes) : where_(where) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("dazivari-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            throw std::runtime_error("cannot mount a tmpfs at " + where.string() + ": " + std::strerror(errno));
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
    ~PrivateTmpfs() { ::umount2(where_.c_str(), MNT_DETACH); }
    // From now on no one may write to it, root included.
    void make_read_only() {
        if (::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
            throw std::runtime_error("cannot make " + where_.string() + " read-only: " + std::strerror(errno));
    }

private:
    fs::path where_;
};

}  // namespace test
