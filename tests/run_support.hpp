// Running the built program in a directory of the test's own.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace test {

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
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (in_child) in_child();
        ::execv(program.c_str(), argv.data());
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
    return run;
}

inline Run run_dazivari(const fs::path& cwd, const std::vector<std::string>& args,
                        const std::function<void()>& in_child = {}) {
    return run_program(DAZIVARI_PATH, cwd, args, in_child);
}

inline const std::string kBanner = "\nKesto manager  Version " DAZIVARI_VERSION "\n\n";
inline const std::string kWriteError = "\nWrite error!\n";
inline const std::string kReadError = "\nRead error!\n";

}  // namespace test
