// The progress line: seen on a terminal once the run has taken long enough,
// gone from the screen when the run ends, never in redirected output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_support.hpp"

namespace {

// Runs the program with its standard output on a terminal that passes its
// bytes through untouched; `delay_ms` is the threshold the progress line
// waits for. The terminal is `columns` wide (0: it does not say), and
// `columns_set` is COLUMNS, where not empty.
test::Run run_on_terminal(const test::fs::path& cwd, const std::vector<std::string>& args, const std::string& delay_ms,
                          unsigned short columns = 80, const std::string& columns_set = "") {
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::vector<char*> argv{const_cast<char*>(DAZIVARI_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string setting = "DAZIVARI_PROGRESS_AFTER_MS=";
    setting.append(delay_ms);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        if (::dup2(slave, 1) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::putenv(const_cast<char*>(setting.c_str()));
        if (columns_set.empty()) ::unsetenv("COLUMNS"); else ::setenv("COLUMNS", columns_set.c_str(), 1);
        ::execv(DAZIVARI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(slave);
    test::Run run;
    char block[4096];
    // The terminal reports EIO once the last writer is gone.
    for (ssize_t got; (got = ::read(master, block, sizeof block)) > 0;) run.out.append(block, static_cast<std::size_t>(got));
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

// What a terminal shows for `bytes`: each CR goes back to the line's start,
// and later bytes overwrite earlier ones; trailing blanks are not seen.
std::string screen_of(const std::string& bytes) {
    std::string screen, line;
    std::size_t column = 0;
    const auto end_line = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        screen.append(line).push_back('\n');
        line.clear();
        column = 0;
    };
    for (const char c : bytes) {
        if (c == '\n') {
            end_line();
        } else if (c == '\r') {
            column = 0;
        } else {
            if (column < line.size()) line[column] = c; else line.push_back(c);
            ++column;
        }
    }
    // The cursor may rest on a last line that shows nothing.
    if (line.find_first_not_of(' ') != std::string::npos) end_line();
    return screen;
}

// The most characters written on one line of the screen before a CR or a
// line end takes the cursor back: where that reaches the terminal's width,
// the line wrapped.
std::size_t widest_line(const std::string& bytes) {
    std::size_t widest = 0, column = 0;
    for (const char c : bytes) {
        column = c == '\r' || c == '\n' ? 0 : column + 1;
        widest = std::max(widest, column);
    }
    return widest;
}

class Progress : public testing::Test {
protected:
    void SetUp() override {
        // Enough members and bytes that a lowered threshold always shows progress.
        std::string list = "40\n";
        for (int i = 0; i < 40; ++i) {
            std::string name = "F";
            name.append(std::to_string(i)).append(".BIN");
            test::write_file(dir / name, test::pattern_bytes(300000, static_cast<unsigned>(i)));
            list += name + "\n";
        }
        test::write_file(dir / "L", list);
    }
    test::TempDir dir;
};

TEST_F(Progress, SeenOnATerminalAndGoneFromTheScreen) {
    SKIP_UNDER_EMULATOR("a Unix pseudo-terminal as standard output");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-BUILD", "C.KST", "L"},
                                               std::vector<std::string>{"-BUILD", "C.KST", "NO.LST"}}) {
        const test::Run shown = run_on_terminal(dir.path(), args, "0");
        const test::Run redirected = test::run_dazivari(dir.path(), args);
        EXPECT_EQ(shown.status, redirected.status) << args[2];
        EXPECT_EQ(screen_of(shown.out), redirected.out) << args[2];
        if (args[2] == "L") {
            EXPECT_NE(shown.out.find(" members, "), std::string::npos) << "no progress was shown";
        }
    }
    {
        test::fs::create_directory(dir / "out");
        const test::Run shown = run_on_terminal(dir / "out", {"-BREAK", "../C.KST"}, "0");
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find(" of 40 members, "), std::string::npos) << shown.out;
        EXPECT_EQ(screen_of(shown.out), test::kBanner);
    }
}

// The line fits the terminal, however wide it says it is (or COLUMNS says
// where it does not), shortened, never wrapped; sizes are in KiB or MiB.
TEST_F(Progress, FitsTheTerminalsWidth) {
    SKIP_UNDER_EMULATOR("a Unix pseudo-terminal as standard output");
    struct Row {
        unsigned short columns;
        std::string columns_set;
        unsigned fits;         // the width the line must stay below
        const char* must_show;  // a part of the longest form that fits
    };
    const Row rows[] = {
        {80, "", 80, " of 40 members, "},
        {80, "20", 80, " of 40 members, "},  // the terminal's own width comes first
        {40, "", 40, "/40, "},
        {0, "40", 40, "/40, "},
        {0, "", 80, " of 40 members, "},
        {12, "", 12, "%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.columns) + " columns, COLUMNS=" + row.columns_set);
        test::fs::remove(dir / "C.KST");
        const test::Run shown = run_on_terminal(dir.path(), {"-BUILD", "C.KST", "L"}, "0", row.columns, row.columns_set);
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find(row.must_show), std::string::npos) << testing::PrintToString(shown.out);
        ASSERT_TRUE(shown.out.starts_with(test::kBanner));
        EXPECT_LT(widest_line(shown.out.substr(test::kBanner.size())), row.fits) << testing::PrintToString(shown.out);
        EXPECT_EQ(screen_of(shown.out), test::kBanner);
        if (row.fits == 80) {
            // 40 files of 300000 bytes: 11.4 MiB in all.
            EXPECT_NE(shown.out.find(" of 11.4 MiB, "), std::string::npos) << testing::PrintToString(shown.out);
        }
    }
}

TEST_F(Progress, NeverInRedirectedOutputNorBeforeItsTime) {
    // Redirected, even a run past its threshold writes no progress byte.
    ::setenv("DAZIVARI_PROGRESS_AFTER_MS", "0", 1);
    const test::Run redirected = test::run_dazivari(dir.path(), {"-BUILD", "R.KST", "L"});
    ::unsetenv("DAZIVARI_PROGRESS_AFTER_MS");
    test::expect_run(redirected, "");
    SKIP_UNDER_EMULATOR("a Unix pseudo-terminal as standard output");
    const test::Run quick = run_on_terminal(dir.path(), {"-BUILD", "Q.KST", "L"}, "600000");
    EXPECT_EQ(quick.out, test::kBanner) << "progress before its time";
}

}  // namespace
