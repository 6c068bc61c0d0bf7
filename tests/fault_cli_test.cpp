// Full disks, signals, concurrent runs, few descriptors, unreadable files,
// read-only and missing directories: failures are said, status 2, and
// nothing that stood on disk before is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "run_support.hpp"

namespace {

using test::exit_status_of;
using test::expect_run;
using test::Member;
using test::run_unprivileged;
using test::said;
using test::wait_until_open;

// In the child: files may grow to `bytes` and no further, as on a full disk.
std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

class Faults : public testing::Test {
protected:
    void files(const std::vector<Member>& members) {
        for (const auto& m : members) test::write_file(dir / m.name, m.bytes);
    }
    test::TempDir dir;
};

const std::vector<Member> kThreeFiles{{"A.BIN", test::pattern_bytes(3000)}, {"B.BIN", test::pattern_bytes(3000, 2)},
                                      {"C.BIN", test::pattern_bytes(3000, 3)}};

// A file whose reads fail (a failing disk) is said with the reason, and the
// run fails: a break's members cut short where their bytes could not be
// read, keeping the files that stood there; a build stops and keeps the old
// container. Until then a failed read was taken for the container's end:
// every member came out empty, with status 0.
TEST_F(Faults, ReadsThatFailAreSaid) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string kesto = test::container_of({{"A.TXT", "abc"}, {"B.TXT", "bcde"}});
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> before;
        const char* fails;
        int after;  // reads of it that succeed first
        std::vector<std::string> said;
        std::map<std::string, std::string> stands;
    };
    const std::vector<Row> rows{
        {"a break's members", {"-BREAK", "C.KST"}, {{"C.KST", kesto}}, "C.KST", 1,
         {"A.TXT: cut short, 0 of 3 bytes (input/output error)", "B.TXT: cut short, 0 of 4 bytes (input/output error)"},
         {{"A.TXT", ""}, {"B.TXT", ""}, {"C.KST", kesto}}},
        {"a break's members over files", {"-BREAK", "C.KST"}, {{"C.KST", kesto}, {"A.TXT", "old a"}, {"B.TXT", "old b"}},
         "C.KST", 1,
         {"A.TXT: cut short, 0 of 3 bytes; kept its old bytes (input/output error)",
          "B.TXT: cut short, 0 of 4 bytes; kept its old bytes (input/output error)"},
         {{"A.TXT", "old a"}, {"B.TXT", "old b"}, {"C.KST", kesto}}},
        {"a break's header", {"-BREAK", "C.KST"}, {{"C.KST", kesto}}, "C.KST", 0,
         {"C.KST: cannot be read (input/output error)"}, {{"C.KST", kesto}}},
        {"a listed file", {"-BUILD", "C.KST", "L"}, {{"A.TXT", "abc"}, {"L", "1 A.TXT"}}, "A.TXT", 0,
         {"A.TXT: cannot be read (input/output error)", "C.KST: not written"}, {{"A.TXT", "abc"}, {"L", "1 A.TXT"}}},
        {"a listed file, rebuilding", {"-BUILD", "C.KST", "L"}, {{"A.TXT", "abc"}, {"L", "1 A.TXT"}, {"C.KST", old}},
         "A.TXT", 0, {"A.TXT: cannot be read (input/output error)", "C.KST: kept its old bytes"},
         {{"A.TXT", "abc"}, {"L", "1 A.TXT"}, {"C.KST", old}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const test::TempDir work, capture;
        for (const auto& [name, bytes] : row.before) test::write_file(work / name, bytes);
        const auto run = test::run_dazivari(work.path(), row.args, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_FAIL_READS_OF", row.fails, 1);
            ::setenv("DAZIVARI_FAIL_READS_AFTER", std::to_string(row.after).c_str(), 1);
        });
        expect_run(run, said(row.said) + test::kReadError);
        std::map<std::string, std::string> stands;
        for (const auto& name : test::listing(work.path())) stands[name] = test::read_file(work / name);
        EXPECT_EQ(stands, row.stands);
    }
}

// A container cut under the run, after its directory is read and before
// the members' bytes are: each member is cut short where the bytes end,
// whatever the length was at the open, an old file keeps its bytes, and
// the run fails. Until then the copy stopped where the reads ended and the
// member was taken for whole: "precious" gone for an empty file, status 0.
TEST_F(Faults, ContainerCutUnderTheRunIsSaid) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string kesto = test::container_of({{"A.TXT", "abc"}, {"B.TXT", "bcde"}});
    const std::size_t cut_to = kesto.size() - 5;  // two bytes of A.TXT, none of B.TXT
    const std::vector<std::string> cut{"A.TXT: cut short, 2 of 3 bytes", "B.TXT: cut short, 0 of 4 bytes"};
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> before;
        std::vector<std::string> said;
        std::map<std::string, std::string> stands;  // beside the container
    };
    const std::vector<Row> rows{
        {"a break into an empty directory", {"-BREAK", "C.KST"}, {}, cut, {{"A.TXT", "ab"}, {"B.TXT", ""}}},
        {"a break over files", {"-BREAK", "C.KST"}, {{"A.TXT", "precious"}, {"B.TXT", "precious too"}},
         {"A.TXT: cut short, 2 of 3 bytes; kept its old bytes", "B.TXT: cut short, 0 of 4 bytes; kept its old bytes"},
         {{"A.TXT", "precious"}, {"B.TXT", "precious too"}}},
        {"a listing", {"-LIST", "C.KST"}, {}, cut, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const test::TempDir work, capture;
        test::write_file(work / "C.KST", kesto);
        for (const auto& [name, bytes] : row.before) test::write_file(work / name, bytes);
        const auto run = test::run_dazivari(work.path(), row.args, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_CUT", "C.KST", 1);
            ::setenv("DAZIVARI_CUT_TO", std::to_string(cut_to).c_str(), 1);
        });
        EXPECT_EQ(run.status, test::kFailed);
        const std::string lines = said(row.said) + test::kReadError;
        ASSERT_GE(run.out.size(), lines.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - lines.size()), lines) << run.out;
        std::map<std::string, std::string> stands;
        for (const auto& name : test::listing(work.path()))
            if (name != "C.KST") stands[name] = test::read_file(work / name);
        EXPECT_EQ(stands, row.stands);
    }
}

// The same for real: the container truncated at a random moment of a break
// of a large member and a small one over a precious file. Whatever the
// moment, a run that ends with 0 left both members whole, and a member's
// file holds either its old bytes, its whole new ones, or the bytes a line
// says it was cut short at.
TEST_F(Faults, ContainerTruncatedDuringABreakNeverEndsWithZero) {
    const std::vector<Member> members{{"BIG.BIN", test::pattern_bytes(24 << 20)}, {"S.TXT", "keep-me"}};
    const std::string kesto = test::container_of(members);
    const auto cut_to = static_cast<off_t>(kesto.size() / 3);
    std::mt19937 random(20270101);
    test::fs::create_directory(dir / "OUT");
    const auto reset = [&] {
        test::write_file(dir / "C.KST", kesto);
        for (const auto& name : test::listing(dir / "OUT")) test::fs::remove(dir / "OUT" / name);
        test::write_file(dir / "OUT" / "S.TXT", "precious");
    };
    reset();
    const auto started = std::chrono::steady_clock::now();
    expect_run(test::run_dazivari(dir / "OUT", {"-BREAK", "../C.KST"}), "");
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    int cut_said = 0;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reset();
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<std::chrono::microseconds::rep>(0, span.count())(random));
        std::thread truncate([&] {
            std::this_thread::sleep_for(delay);
            [[maybe_unused]] const int ignored = ::truncate((dir / "C.KST").c_str(), cut_to);
        });
        const auto run = test::run_dazivari(dir / "OUT", {"-BREAK", "../C.KST"});
        truncate.join();
        const std::string big = test::read_file(dir / "OUT" / "BIG.BIN");
        const std::string small = test::read_file(dir / "OUT" / "S.TXT");
        if (run.status == test::kAllDone) {
            EXPECT_TRUE(big == members[0].bytes) << big.size() << " bytes";
            EXPECT_EQ(small, "keep-me");
            continue;
        }
        EXPECT_EQ(run.status, test::kFailed) << run.out;
        EXPECT_NE(run.out.find("\nRead error!\n"), std::string::npos) << run.out;
        ++cut_said;
        if (big != members[0].bytes) {
            EXPECT_TRUE(members[0].bytes.starts_with(big)) << big.size() << " other bytes";
            const std::string line = "BIG.BIN: cut short, " + std::to_string(big.size()) + " of " +
                                     std::to_string(members[0].bytes.size()) + " bytes\n";
            EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
        }
        EXPECT_TRUE(small == "keep-me" || small == "precious") << small;
        if (HasFailure()) return;
        if (small == "precious") {
            EXPECT_NE(run.out.find("S.TXT: cut short, 0 of 7 bytes; kept its old bytes\n"), std::string::npos) << run.out;
        }
    }
    std::cout << "[          ] " << cut_said << " of " << kRounds << " breaks met the cut\n";
}

// A directory moved out of the working directory while a member is
// written in it, and a new one made at its name (by the preloaded library,
// at the member's first write): the member is no longer beneath, is said
// changed, and nothing of it stays in the moved directory, where a file
// that stood there keeps its bytes. The other members are written.
TEST_F(Faults, DirectoryMovedOutDuringItsMemberIsNoPlaceToWrite) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string kesto = test::container_of({{"SUB/X.TXT", "the member"}, {"A.TXT", "abc"}});
    for (const bool stood : {false, true}) {
        SCOPED_TRACE(stood ? "over a file" : "at a free name");
        const test::TempDir work, capture;
        test::write_file(work / "C.KST", kesto);
        test::fs::create_directory(work / "SUB");
        if (stood) test::write_file(work / "SUB" / "X.TXT", "precious");
        const auto run = test::run_dazivari(work.path(), {"-BREAK", "C.KST"}, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_MOVE_DIR", "SUB", 1);
            ::setenv("DAZIVARI_MOVE_TO", "AWAY", 1);
        });
        expect_run(run, said({"SUB/X.TXT: changed by another process, left as it is"}));
        EXPECT_EQ(test::listing(work / "AWAY"), stood ? std::vector<std::string>{"X.TXT"} : std::vector<std::string>{});
        if (stood) {
            EXPECT_EQ(test::read_file(work / "AWAY" / "X.TXT"), "precious");
        }
        EXPECT_EQ(test::listing(work / "SUB"), std::vector<std::string>{});
        EXPECT_EQ(test::read_file(work / "A.TXT"), "abc");
    }
}

// The same by a racer that moves SUB out and makes a new one, again and
// again, while a break writes a large member in it: a member said changed
// (or found without its directory) is nowhere, and one not said is whole in
// exactly one place.
TEST_F(Faults, DirectoryMovedOutByARacer) {
    const std::string member = test::pattern_bytes(4 << 20);
    test::write_file(dir / "C.KST", test::container_of({{"SUB/X.TXT", member}}));
    constexpr int kRounds = 10;
    constexpr int kMoves = 40;
    int said_changed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const test::TempDir work;
        test::fs::create_directory(work / "SUB");
        const pid_t racer = ::fork();
        if (racer == 0) {
            for (int i = 0; i < kMoves; ++i) {
                const std::string away = (work / ("AWAY" + std::to_string(i))).string();
                if (::rename((work / "SUB").c_str(), away.c_str()) == 0) ::mkdir((work / "SUB").c_str(), 0755);
                ::usleep(250);
            }
            ::_exit(0);
        }
        ASSERT_GT(racer, 0);
        const auto run = test::run_dazivari(work.path(), {"-BREAK", (dir / "C.KST").string()});
        ::kill(racer, SIGKILL);
        ::waitpid(racer, nullptr, 0);
        int copies = 0;
        for (const auto& name : test::listing(work.path())) {
            const auto x = work / name / "X.TXT";
            if (!test::fs::exists(x)) continue;
            ++copies;
            EXPECT_TRUE(test::read_file(x) == member) << name << " holds another X.TXT";
        }
        if (run.status == test::kPassedOver) {
            const bool changed = run.out == test::kBanner + said({"SUB/X.TXT: changed by another process, left as it is"});
            EXPECT_TRUE(changed || run.out == test::kBanner + said({"SUB/X.TXT: no such directory"})) << run.out;
            EXPECT_EQ(copies, 0);
            said_changed += changed ? 1 : 0;
        } else {
            expect_run(run, "");
            EXPECT_EQ(copies, 1);
        }
        if (HasFailure()) return;
    }
    std::cout << "[          ] " << said_changed << " of " << kRounds << " breaks found SUB moved\n";
}

TEST_F(Faults, FailedBuildLeavesTheOldContainerOrNone) {
    files(kThreeFiles);
    test::write_file(dir / "LIST.TXT", "3 A.BIN B.BIN C.BIN");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    struct Case { const char* name; rlim_t limit; };
    // The limit falls in the directory, on the header, and in the data area.
    for (const Case& c : {Case{"directory", 40}, Case{"header", 10}, Case{"data", 5000}}) {
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existed ? ", over a container" : ", no container before"));
            test::fs::remove(dir / "C.KST");
            if (existed) test::write_file(dir / "C.KST", old);
            const auto before = test::listing(dir.path());
            // What the failure left is said by the container's name, with the system's reason.
            const std::string reason = " (" + test::file_size_limit_reason() + ")";
            const std::string left = existed ? "C.KST: kept its old bytes" + reason : "C.KST: not written" + reason;
            expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, file_size_limit(c.limit)),
                       said({left}) + test::kWriteError);
            EXPECT_EQ(test::listing(dir.path()), before) << c.name;
            if (existed) {
                EXPECT_EQ(test::read_file(dir / "C.KST"), old) << c.name;
            }
        }
    }
}

TEST_F(Faults, RebuildKeepsPermissionBitsAndALinkStaysALink) {
    SKIP_UNDER_EMULATOR("Unix permission bits, owners and links");
    files(kThreeFiles);
    test::write_file(dir / "LIST.TXT", "1 A.BIN");
    test::fs::create_directory(dir / "STORE");
    test::write_file(dir / "STORE" / "REAL.KST", "old");
    ASSERT_EQ(::chmod((dir / "STORE" / "REAL.KST").c_str(), 0604), 0);
    // Owner and group pass too, where the process may set them (as root here).
    constexpr uid_t kNobody = 65534;
    const bool privileged = ::geteuid() == 0;
    if (privileged) {
        ASSERT_EQ(::chown((dir / "STORE" / "REAL.KST").c_str(), kNobody, kNobody), 0);
    }
    test::fs::create_symlink("STORE/REAL.KST", dir / "C.KST");
    expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}), "");
    EXPECT_TRUE(test::fs::is_symlink(dir / "C.KST"));
    EXPECT_EQ(test::read_file(dir / "STORE" / "REAL.KST"), test::container_of({kThreeFiles[0]}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "STORE" / "REAL.KST").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    if (privileged) {
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
    }
    EXPECT_EQ(test::listing(dir / "STORE"), (std::vector<std::string>{"REAL.KST"}));
}

// A dangling link at the container's name leads nowhere a container could
// be made: the build is refused, and the link's target is never made,
// wherever it points.
TEST_F(Faults, DanglingLinkAtTheContainersNameIsRefused) {
    SKIP_UNDER_EMULATOR("links (wine shows a host link as a plain file)");
    const auto work = dir / "work";
    test::fs::create_directory(work);
    test::write_file(work / "A.TXT", "abc");
    test::write_file(work / "LIST.TXT", "1 A.TXT");
    for (const std::string& target : {std::string("NOWHERE.KST"), std::string("../OUT.KST"), (dir / "ABS.KST").string()}) {
        SCOPED_TRACE("C.KST leading to " + target);
        test::fs::remove(work / "C.KST");
        test::fs::create_symlink(target, work / "C.KST");
        test::expect_refused(test::run_dazivari(work, {"-BUILD", "C.KST", "LIST.TXT"}), "C.KST: cannot be created");
        EXPECT_EQ(test::fs::read_symlink(work / "C.KST"), target);
        EXPECT_EQ(test::listing(work), (std::vector<std::string>{"A.TXT", "C.KST", "LIST.TXT"}));
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"work"}));
    }
}

// Starts a build of C.KST whose list is a FIFO; the build waits for its
// names. Standard output goes to `out`; `in_child` runs in the child just
// before the program starts.
pid_t start_build_on_fifo(const test::fs::path& cwd, const std::string& list, const test::fs::path& out = "/dev/null",
                          const std::function<void()>& in_child = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (to < 0 || ::dup2(to, 1) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (in_child) in_child();
        test::exec_dazivari({"-BUILD", "C.KST", list});
    }
    return pid;
}

TEST_F(Faults, SignalMidwayLeavesTheOldContainerAndNothingBeside) {
    SKIP_UNDER_EMULATOR("Unix signals (Windows has console events instead)");
    files({{"BIG.BIN", test::pattern_bytes(8 << 20)}});
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    for (const int signal : {SIGINT, SIGTERM}) {
        test::write_file(dir / "C.KST", old);
        test::fs::remove(dir / "LIST.FIFO");
        ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
        const auto before = test::listing(dir.path());
        // The signal as a shell leaves it for a program it runs in the
        // foreground, whatever the runner ignores (a shell ignores SIGINT for
        // a job it starts in the background), which the build would keep ignoring.
        const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO", "/dev/null", [signal] { std::signal(signal, SIG_DFL); });
        {
            std::ofstream list(dir / "LIST.FIFO");
            list << "3\nBIG.BIN\n" << std::flush;
            // Measured and held: the build is in its directory pass, waiting for a name.
            EXPECT_TRUE(wait_until_open(pid, dir / "BIG.BIN"));
            ::kill(pid, signal);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(test::read_file(dir / "C.KST"), old) << signal;
        EXPECT_EQ(test::listing(dir.path()), before) << signal;
    }
}

// Whether process `pid` holds a file of `dir`, other than `known`, that has
// bytes: the new container being written, named or not.
bool writes_a_new_file(pid_t pid, const test::fs::path& dir, const std::vector<std::string>& known) {
    const auto fds = test::fs::path("/proc") / std::to_string(pid) / "fd";
    const auto here = test::fs::canonical(dir);
    std::error_code ec;
    for (const auto& e : test::fs::directory_iterator(fds, ec)) {
        const auto target = test::fs::read_symlink(e.path(), ec);
        struct stat st {};
        if (ec || target.parent_path() != here || ::stat(e.path().c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_size > 0 &&
            std::find(known.begin(), known.end(), target.filename().string()) == known.end())
            return true;
    }
    return false;
}

// SIGKILL while a rebuild writes its container, where the file system has
// unnamed files: the new container has no name until it is whole, so the
// old one stands alone, byte for byte. A rebuild staged under a hidden
// name from the start, and left it there.
TEST_F(Faults, KilledRebuildLeavesTheOldContainerAndNothingBeside) {
    SKIP_UNDER_EMULATOR("Unix signals (Windows has console events instead)");
    if (!test::linux_backend()) GTEST_SKIP() << "the plain POSIX backend stages under a hidden name, which SIGKILL leaves";
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system makes no unnamed file (O_TMPFILE): " << std::strerror(errno);
    ::close(probe);
    files({{"BIG.BIN", test::pattern_bytes(64 << 20)}});
    test::write_file(dir / "L", "1\nBIG.BIN\n");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    test::write_file(dir / "C.KST", old);
    const auto before = test::listing(dir.path());
    int killed = 0;
    for (int round = 0; round < 5; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) ::_exit(127);
            test::exec_dazivari({"-BUILD", "C.KST", "L"});
        }
        for (int i = 0; i < 10000 && !writes_a_new_file(pid, dir.path(), before); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!WIFSIGNALED(status)) {
            // Done before the kill: the new container stands; the next round starts from the old.
            test::write_file(dir / "C.KST", old);
            continue;
        }
        ++killed;
        EXPECT_EQ(test::read_file(dir / "C.KST"), old) << round;
        EXPECT_EQ(test::listing(dir.path()), before) << round;
    }
    EXPECT_GT(killed, 0) << "no round was killed while it wrote";
}

// A listed file whose length changes between the passes stops the build:
// its member would not be the file measured. The old container is kept byte
// for byte, or none is made, and both are said.
TEST_F(Faults, ListedFileChangedBetweenThePasses) {
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    struct Change { const char* what; std::function<void(const test::fs::path&)> apply; };
    const Change changes[] = {
        {"emptied", [](const test::fs::path& f) { test::fs::resize_file(f, 0); }},
        {"shrunk", [](const test::fs::path& f) { test::fs::resize_file(f, 3); }},
        {"grown", [](const test::fs::path& f) { std::ofstream(f, std::ios::app) << "gh"; }},
        // Its length as measured: only its times tell.
        {"rewritten at its length", [](const test::fs::path& f) { std::ofstream(f) << "ABCDEF"; }},
    };
    for (const Change& change : changes) {
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(std::string(change.what) + (existed ? ", over a container" : ", no container before"));
            for (const auto& e : test::fs::directory_iterator(dir.path())) test::fs::remove(e.path());
            files({{"A.BIN", "abcdef"}, {"B.BIN", "hello"}, {"C.BIN", "third"}});
            // Written long ago, so that a rewrite now shows in its time on any clock.
            test::fs::last_write_time(dir / "A.BIN", test::fs::file_time_type::clock::now() - std::chrono::hours(1));
            if (existed) test::write_file(dir / "C.KST", old);
            ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
            const auto before = test::listing(dir.path());
            const test::TempDir capture;
            const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO", capture / "out");
            {
                // The directory pass waits for the third name while A.BIN
                // changes; then the list is whole, so only that file can fail the run.
                std::ofstream list(dir / "LIST.FIFO");
                list << "3\nA.BIN\nB.BIN\n" << std::flush;
                EXPECT_TRUE(wait_until_open(pid, dir / "B.BIN"));
                change.apply(dir / "A.BIN");
                list << "C.BIN\n" << std::flush;
            }
            EXPECT_EQ(exit_status_of(pid), test::kFailed);
            EXPECT_EQ(test::read_output(capture / "out"),
                      test::kBanner + said({"A.BIN: changed while it was packed",
                                            existed ? "C.KST: kept its old bytes" : "C.KST: not written"}));
            EXPECT_EQ(test::listing(dir.path()), before);
            if (existed) {
                EXPECT_EQ(test::read_file(dir / "C.KST"), old);
            }
        }
    }
}

// A listed file rewritten at its length while its bytes are read (the
// preloaded library rewrites it after the first read): the member would
// hold some bytes of each version, and its length cannot tell. Its times
// do, and the build stops; the old container is kept byte for byte.
TEST_F(Faults, ListedFileRewrittenWhileCopiedStopsTheBuild) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD: wine, not the program, makes the system calls");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    files({{"A.BIN", test::pattern_bytes(3 << 20)}, {"B.BIN", "hello"}});
    test::fs::last_write_time(dir / "A.BIN", test::fs::file_time_type::clock::now() - std::chrono::hours(1));
    test::write_file(dir / "L", "2\nA.BIN\nB.BIN\n");
    test::write_file(dir / "C.KST", old);
    const auto before = test::listing(dir.path());
    const test::TempDir logs;
    const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "L"}, [&] {
        test::preload_sync_log(logs / "log");
        ::setenv("DAZIVARI_REWRITE_ON_READ_OF", "A.BIN", 1);
    });
    EXPECT_EQ(test::read_file(logs / "log"), "loaded\nrewritten\n");
    expect_run(run, test::kFailed, said({"A.BIN: changed while it was packed", "C.KST: kept its old bytes"}));
    EXPECT_EQ(test::read_file(dir / "C.KST"), old);
    EXPECT_EQ(test::listing(dir.path()), before);
}

// Under a hard limit of 40 descriptors the build holds the first 8 files and
// opens the rest again by name in its data pass, taking a file only if it is
// the one measured: another of the same length under the name, or none,
// stops the build as a changed file does.
TEST_F(Faults, FileReopenedByNameMustBeTheOneMeasured) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    std::vector<Member> members;
    std::string list = "13\n";
    for (unsigned i = 0; i < 13; ++i) {
        members.push_back({std::to_string(i) + ".F", test::pattern_bytes(100 + i, i)});
        if (i < 12) list.append(members.back().name).push_back('\n');
    }
    struct Change { const char* what; std::function<void()> apply; };
    const Change changes[] = {
        // Of the same length: only the file's identity tells it from the one measured.
        {"replaced", [&] { test::fs::rename(dir / "OTHER", dir / "10.F"); }},
        {"removed", [&] { test::fs::remove(dir / "10.F"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        for (const auto& e : test::fs::directory_iterator(dir.path())) test::fs::remove(e.path());
        files(members);
        test::write_file(dir / "OTHER", test::pattern_bytes(members[10].bytes.size(), 99));
        ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
        const test::TempDir capture;
        const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO", capture / "out", [] {
            const struct rlimit low{40, 40};
            ::setrlimit(RLIMIT_NOFILE, &low);
        });
        {
            // The directory pass waits for the thirteenth name while 10.F
            // changes; then the list is whole, so only that file can fail the run.
            std::ofstream fifo(dir / "LIST.FIFO");
            fifo << list << std::flush;
            EXPECT_TRUE(wait_until_open(pid, dir / "7.F"));
            // Once the last four are measured it waits for the fifo.
            EXPECT_TRUE(test::wait_until_sleeping(pid));
            change.apply();
            fifo << members[12].name << '\n' << std::flush;
        }
        EXPECT_EQ(exit_status_of(pid), test::kFailed);
        EXPECT_EQ(test::read_output(capture / "out"),
                  test::kBanner + said({"10.F: changed while it was packed", "C.KST: not written"}));
        EXPECT_FALSE(test::fs::exists(dir / "C.KST"));
    }
}

TEST_F(Faults, ConcurrentBuildsEachLeaveAWholeContainer) {
    const std::vector<Member> one{{"ONE.BIN", test::pattern_bytes(6 << 20, 1)}};
    const std::vector<Member> two{{"TWO.BIN", test::pattern_bytes(6 << 20, 2)}, {"TWO.TXT", "second"}};
    files(one);
    files(two);
    test::write_file(dir / "ONE.LST", "1 ONE.BIN");
    test::write_file(dir / "TWO.LST", "2 TWO.BIN TWO.TXT");
    const std::string expected_one = test::container_of(one), expected_two = test::container_of(two);
    for (int round = 0; round < 5; ++round) {
        test::Run a, b;
        std::thread t([&] { a = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "ONE.LST"}); });
        b = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "TWO.LST"});
        t.join();
        // A build whose container was replaced meanwhile by the other leaves that one.
        for (const auto* run : {&a, &b}) {
            if (run->status == 0) {
                expect_run(*run, "");
            } else {
                test::expect_refused(*run, "C.KST: changed by another process, left as it is");
            }
        }
        const std::string got = test::read_file(dir / "C.KST");
        EXPECT_TRUE(got == expected_one || got == expected_two) << "round " << round;
        EXPECT_EQ(test::listing(dir.path()).size(), 6u);
    }
}

// A container name that was free when the build looked, and when its new
// file was made, is taken by another process before the build ends: what
// turned up there is left as it is, and the run says so.
TEST_F(Faults, FreeNameTakenMeanwhileIsNotReplaced) {
    if (!test::linux_backend())
        GTEST_SKIP() << "only a rename that refuses to replace (RENAME_NOREPLACE) keeps the name free; the POSIX "
                        "backend has none";
    files({{"A.BIN", "abc"}, {"B.BIN", "de"}});
    ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
    const std::string theirs = "another process's file";
    const test::TempDir capture;
    const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO", capture / "out");
    {
        std::ofstream list(dir / "LIST.FIFO");
        list << "2\nA.BIN\n" << std::flush;
        // The build has found C.KST free, made its new file and waits for the second name.
        EXPECT_TRUE(wait_until_open(pid, dir / "A.BIN"));
        test::write_file(dir / "C.KST", theirs);
        list << "B.BIN\n" << std::flush;
    }
    EXPECT_EQ(exit_status_of(pid), test::kFailed);
    EXPECT_EQ(test::read_output(capture / "out"),
              test::kBanner + said({"C.KST: changed by another process, left as it is"}));
    EXPECT_EQ(test::read_file(dir / "C.KST"), theirs);
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.BIN", "B.BIN", "C.KST", "LIST.FIFO"}));
}

TEST_F(Faults, NoListedFileDroppedForWantOfDescriptors) {
    std::vector<Member> members;
    std::string list = "100\n";
    for (unsigned i = 0; i < 100; ++i) {
        members.push_back({std::to_string(i) + ".F", test::pattern_bytes(i * 13 + 1, i)});
        list.append(members.back().name).push_back('\n');
    }
    files(members);
    test::write_file(dir / "LIST.TXT", list);
    const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, [] {
        const struct rlimit low{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Inherited descriptors the tool does not know of.
        for (int i = 0; i < 40; ++i) ::open("/dev/null", O_RDONLY);
    });
    expect_run(run, "");
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(members));
}

TEST_F(Faults, ClosedStandardDescriptorNeverReceivesAFile) {
    const std::vector<Member> both{{"A.BIN", "abc"}, {"B.BIN", "de"}};
    files(both);
    SKIP_UNDER_EMULATOR("closed descriptors (Windows files are handles, never standard output's)");
    for (const int closed : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed at start");
        test::fs::remove(dir / "C.KST");
        test::fs::remove(dir / "LIST.FIFO");
        ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
        const test::TempDir capture;
        const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO", capture / "out", [closed] { ::close(closed); });
        std::string there;
        {
            std::ofstream list(dir / "LIST.FIFO");
            list << "2\nA.BIN\n" << std::flush;
            // The build now holds its container's directory, the list, the
            // new container and A.BIN, and waits for the second name.
            EXPECT_TRUE(wait_until_open(pid, dir / "A.BIN"));
            std::error_code ec;
            there = test::fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(closed), ec);
            list << both[1].name << '\n' << std::flush;
        }
        EXPECT_EQ(there, "/dev/null");
        // The list is whole: the status says whether the banner could be written.
        EXPECT_EQ(exit_status_of(pid), 0);
        EXPECT_EQ(test::read_output(capture / "out"), closed == 1 ? "" : test::kBanner);
        EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(both));
    }
}

TEST_F(Faults, DiskFillsDuringBreak) {
    const std::vector<Member> members{{"A", test::pattern_bytes(1000)}, {"B", test::pattern_bytes(4000, 2)},
                                      {"C", test::pattern_bytes(10000, 3)}, {"OLD", test::pattern_bytes(9000, 4)},
                                      {"D", "after"}};
    // The container is written before the limit applies.
    test::write_file(dir / "C.KST", test::container_of(members));
    test::write_file(dir / "OLD", "an existing file");
    // Each member the limit hit is said, with what it left.
    const std::string reason = " (" + test::file_size_limit_reason() + ")";
    expect_run(test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, file_size_limit(4096)),
               said({"C: 4096 of 10000 bytes written" + reason, "OLD: kept its old bytes" + reason}) + test::kWriteError);
    EXPECT_EQ(test::read_file(dir / "A"), members[0].bytes);
    EXPECT_EQ(test::read_file(dir / "B"), members[1].bytes);
    EXPECT_EQ(test::read_file(dir / "C"), members[2].bytes.substr(0, 4096));
    EXPECT_EQ(test::read_file(dir / "OLD"), "an existing file");  // not cut: the member could not be written whole
    EXPECT_EQ(test::read_file(dir / "D"), "after");
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A", "B", "C", "C.KST", "D", "OLD"}));
}

// A full file system, a tmpfs of 1 MiB in the test's own mount namespace: a
// new member the failure hit is named with the bytes it got, a replaced one
// as having kept its old bytes, each with the system's reason; a build says
// its container kept its old bytes, or was not written.
TEST_F(Faults, FullFileSystemSaysWhatEachFileKept) {
    SKIP_UNDER_EMULATOR("mounts (the wine server, outside the test's mount namespace, does not see them)");
    if (const std::string why = test::no_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    test::fs::create_directory(dir / "small");
    const test::PrivateTmpfs small(dir / "small", 1 << 20);
    const std::string full = " (no space left on the device)";

    // A and D fit; B, replacing a small file, does not and keeps it; F gets
    // what is left, E whatever then remains.
    const std::vector<Member> members{{"A", test::pattern_bytes(1000, 1)}, {"D", test::pattern_bytes(900000, 2)},
                                      {"B", test::pattern_bytes(600000, 3)}, {"F", test::pattern_bytes(300000, 4)},
                                      {"E", "after"}};
    test::write_file(dir / "C.KST", test::container_of(members));  // beside the tmpfs, not on it
    const std::string old_b = "the file that stood at B";
    test::write_file(dir / "small" / "B", old_b);
    const auto run = test::run_dazivari(dir / "small", {"-BREAK", "../C.KST"});
    std::vector<std::string> lines;
    for (const auto& m : members) {
        const std::string got = test::read_file(dir / "small" / m.name);
        if (m.name == "B") {
            EXPECT_EQ(got, old_b) << "the replaced member did not meet the full disk";
            lines.push_back("B: kept its old bytes" + full);
        } else if (got.size() < m.bytes.size()) {
            EXPECT_EQ(got, m.bytes.substr(0, got.size())) << m.name;
            lines.push_back(m.name + ": " + std::to_string(got.size()) + " of " + std::to_string(m.bytes.size()) +
                            " bytes written" + full);
        } else {
            EXPECT_EQ(got, m.bytes) << m.name;
        }
    }
    EXPECT_EQ(test::read_file(dir / "small" / "D"), members[1].bytes) << "D was to fit whole";
    EXPECT_LT(test::read_file(dir / "small" / "F").size(), members[3].bytes.size()) << "F was to meet the full disk";
    expect_run(run, said(lines) + test::kWriteError);
    EXPECT_EQ(test::listing(dir / "small"), (std::vector<std::string>{"A", "B", "D", "E", "F"}));

    // Builds of a container larger than the file system, new and over an old one.
    for (const auto& m : members) test::fs::remove(dir / "small" / m.name);
    files({{"X.BIN", test::pattern_bytes(700000, 5)}, {"Y.BIN", test::pattern_bytes(700000, 6)}});
    test::write_file(dir / "LIST.TXT", "2 X.BIN Y.BIN");
    expect_run(test::run_dazivari(dir.path(), {"-BUILD", "small/C.KST", "LIST.TXT"}),
               said({"small/C.KST: not written" + full}) + test::kWriteError);
    EXPECT_TRUE(test::listing(dir / "small").empty());
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    test::write_file(dir / "small" / "C.KST", old);
    expect_run(test::run_dazivari(dir.path(), {"-BUILD", "small/C.KST", "LIST.TXT"}),
               said({"small/C.KST: kept its old bytes" + full}) + test::kWriteError);
    EXPECT_EQ(test::read_file(dir / "small" / "C.KST"), old);
    EXPECT_EQ(test::listing(dir / "small"), (std::vector<std::string>{"C.KST"}));
}

TEST_F(Faults, UnreadableListedFileIsPassedOver) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    test::fs::permissions(dir.path(), test::fs::perms::all);
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "SECRET", "not for us");
    test::write_file(dir / "B.DAT", "hello");
    test::fs::permissions(dir / "SECRET", test::fs::perms::none);
    test::write_file(dir / "LIST.TXT", "3 A.TXT SECRET B.DAT");
    expect_run(run_unprivileged(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}), said({"SECRET: permission denied"}));
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.TXT", "abc"}, {"B.DAT", "hello"}}));
}

TEST_F(Faults, ReadOnlyExistingMemberIsPassedOver) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    test::fs::permissions(dir.path(), test::fs::perms::all);
    test::write_file(dir / "RO.TXT", "read only");
    test::fs::permissions(dir / "RO.TXT", test::fs::perms::owner_read | test::fs::perms::group_read |
                                              test::fs::perms::others_read);
    test::write_file(dir / "C.KST", test::container_of({{"RO.TXT", "new"}, {"OK.TXT", "fine"}}));
    expect_run(run_unprivileged(dir.path(), {"-BREAK", "C.KST"}), said({"RO.TXT: read-only"}));
    EXPECT_EQ(test::read_file(dir / "RO.TXT"), "read only");
    EXPECT_EQ(test::read_file(dir / "OK.TXT"), "fine");
}

TEST_F(Faults, ReadOnlyDirectory) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.TXT", "1 A.TXT");
    test::write_file(dir / "C.KST", test::container_of({{"X.TXT", "x"}, {"Y.TXT", "y"}}));
    const auto before = test::listing(dir.path());
    test::fs::permissions(dir.path(), test::fs::perms::owner_read | test::fs::perms::owner_exec |
                                          test::fs::perms::group_read | test::fs::perms::group_exec |
                                          test::fs::perms::others_read | test::fs::perms::others_exec);
    // The system's reason, the same for a new container as for a new member.
    test::expect_refused(run_unprivileged(dir.path(), {"-BUILD", "NEW.KST", "LIST.TXT"}), "NEW.KST: permission denied",
               "a new container in a directory the user may not write: EACCES is 'permission denied'");
    expect_run(run_unprivileged(dir.path(), {"-BREAK", "C.KST"}),
               said({"X.TXT: permission denied", "Y.TXT: permission denied"}));
    EXPECT_EQ(test::listing(dir.path()), before);
}

TEST_F(Faults, ReadOnlyDirectoryWritableContainerIsWrittenInPlace) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    test::fs::permissions(dir.path(), test::fs::perms::all);
    files({{"A.TXT", "abc"}});
    test::write_file(dir / "LIST.TXT", "1 A.TXT");
    test::write_file(dir / "C.KST", "old");
    test::fs::permissions(dir / "C.KST", test::fs::perms::all);
    test::fs::permissions(dir.path(), test::fs::perms::owner_read | test::fs::perms::owner_exec |
                                          test::fs::perms::group_read | test::fs::perms::group_exec |
                                          test::fs::perms::others_read | test::fs::perms::others_exec);
    expect_run(run_unprivileged(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}), "");
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.TXT", "abc"}}));
    // Written in place, a build that fails cannot keep the old container, and says so.
    files({{"BIG.BIN", test::pattern_bytes(5000)}});
    test::fs::permissions(dir.path(), test::fs::perms::all);
    test::write_file(dir / "LIST.TXT", "1 BIG.BIN");
    test::fs::permissions(dir.path(), test::fs::perms::owner_read | test::fs::perms::owner_exec |
                                          test::fs::perms::group_read | test::fs::perms::group_exec |
                                          test::fs::perms::others_read | test::fs::perms::others_exec);
    expect_run(run_unprivileged(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, file_size_limit(2048)),
               said({"C.KST: left incomplete (its directory allows no copy beside it) (file too large)"}) +
                   test::kWriteError);
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "BIG.BIN", "C.KST", "LIST.TXT"}));
}

TEST_F(Faults, MissingDirectories) {
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.TXT", "1 A.TXT");
    test::expect_refused(test::run_dazivari(dir.path(), {"-BUILD", "NODIR/C.KST", "LIST.TXT"}), "NODIR/C.KST: no such directory");
    test::expect_refused(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "NODIR/LIST.TXT"}), "NODIR/LIST.TXT: no such directory");
    test::expect_refused(test::run_dazivari(dir.path(), {"-BREAK", "NODIR/C.KST"}), "NODIR/C.KST: no such directory");
    test::expect_refused(test::run_dazivari(dir.path(), {"-LIST", "NODIR/C.KST"}), "NODIR/C.KST: no such directory");
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.TXT"}));  // no container made
}

TEST_F(Faults, EveryMemberNameUnsafe) {
    test::fs::create_directory(dir / "work");
    test::write_file(dir / "work" / "C.KST",
                     test::container_of({{"../A", "a"}, {"/proc/B", "b"}, {"C:\\..\\C", "c"}, {"..\\D", "d"}, {"x/../../E", "e"}}));
    expect_run(test::run_dazivari(dir / "work", {"-BREAK", "C.KST"}),
               said({"../A: unsafe name", "/proc/B: no such directory", "C:\\..\\C: unsafe name", "..\\D: unsafe name",
                     "x/../../E: unsafe name"}));
    EXPECT_EQ(test::listing(dir / "work"), (std::vector<std::string>{"C.KST"}));
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"work"}));
}

}  // namespace
