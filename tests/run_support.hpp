// Running the built program in a directory of the test's own.
#pragma once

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
// apart. `in_child` runs in the child just before the program starts (to
// set a limit, say).
inline Run run_program(const std::string& program, const fs::path& cwd, const std::vector<std::string>& args,
                       const std::function<void()>& in_child = {}) {
    TempDir capture;
    const std::string out_path = capture / "out", err_path = capture / "err";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (in_child) in_child();
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Run run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

inline Run run_dazivari(const fs::path& cwd, const std::vector<std::string>& args,
                        const std::function<void()>& in_child = {}) {
    return run_program(DAZIVARI_PATH, cwd, args, in_child);
}

// The names in `dir`, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline const std::string kBanner = "\nKesto manager  Version 1.0\n\n";

}  // namespace test
