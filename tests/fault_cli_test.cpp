// Full disks, signals, concurrent runs, few descriptors, unreadable files,
// read-only and missing directories: failures are said, status 1, and
// nothing that stood on disk before is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "run_support.hpp"

namespace {

using test::expect_run;
using test::Member;
using test::run_unprivileged;
using test::said;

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

TEST_F(Faults, FailedBuildLeavesTheOldContainerOrNone) {
    files(kThreeFiles);
    test::write_file(dir / "LIST.TXT", "3 A.BIN B.BIN C.BIN");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    struct Case { const char* name; rlim_t limit; };
    // The limit falls in the directory, on the header, and in the data area.
    for (const Case& c : {Case{"directory", 40}, Case{"header", 10}, Case{"data", 5000}}) {
        for (const bool existed : {true, false}) {
            test::fs::remove(dir / "C.KST");
            if (existed) test::write_file(dir / "C.KST", old);
            const auto before = test::listing(dir.path());
            expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, file_size_limit(c.limit)),
                       test::kWriteError);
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

// Starts a build whose list is a FIFO; the build waits for its names.
pid_t start_build_on_fifo(const test::fs::path& cwd, const std::string& list, bool stdout_closed = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
        if (stdout_closed) ::close(1);
        test::exec_dazivari({"-BUILD", "C.KST", list});
    }
    return pid;
}

// Waits (up to ten seconds) until process `pid` holds `file` open.
bool wait_until_open(pid_t pid, const test::fs::path& file) {
    const auto fds = test::fs::path("/proc") / std::to_string(pid) / "fd";
    const auto wanted = test::fs::canonical(file);
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        for (const auto& e : test::fs::directory_iterator(fds, ec))
            if (test::fs::read_symlink(e.path(), ec) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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
        const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO");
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

TEST_F(Faults, ListedFileEmptiedBetweenThePasses) {
    files({{"A.BIN", "abcdef"}, {"B.BIN", "hello"}});
    ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
    const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO");
    {
        // The third name never comes: the directory pass waits for the end of the list.
        std::ofstream list(dir / "LIST.FIFO");
        list << "3\nA.BIN\nB.BIN\n" << std::flush;
        EXPECT_TRUE(wait_until_open(pid, dir / "B.BIN"));
        test::fs::resize_file(dir / "A.BIN", 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Still consistent: the emptied file is padded to its recorded size.
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.BIN", std::string(6, '\0')}, {"B.BIN", "hello"}}));
}

TEST_F(Faults, FileReopenedByNameMustBeTheOneMeasured) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    // Under a hard limit of 40 descriptors the build holds the first 8 files
    // and opens the rest again by name in its data pass.
    std::vector<Member> members;
    std::string list = "13\n";
    for (unsigned i = 0; i < 12; ++i) {
        members.push_back({std::to_string(i) + ".F", test::pattern_bytes(100 + i, i)});
        list.append(members.back().name).push_back('\n');
    }
    files(members);
    test::write_file(dir / "OTHER", "another file under the same name");
    ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const struct rlimit low{40, 40};
        ::setrlimit(RLIMIT_NOFILE, &low);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        test::exec_dazivari({"-BUILD", "C.KST", "LIST.FIFO"});
    }
    {
        // The thirteenth name never comes: the directory pass waits for the end of the list.
        std::ofstream fifo(dir / "LIST.FIFO");
        fifo << list << std::flush;
        EXPECT_TRUE(wait_until_open(pid, dir / "7.F"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last four are measured in no time
        test::fs::rename(dir / "OTHER", dir / "10.F");
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    members[10].bytes = std::string(members[10].bytes.size(), '\0');  // padded, not the other file's bytes
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(members));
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
                expect_run(*run, said({"C.KST: changed by another process, left as it is"}));
            }
        }
        const std::string got = test::read_file(dir / "C.KST");
        EXPECT_TRUE(got == expected_one || got == expected_two) << "round " << round;
        EXPECT_EQ(test::listing(dir.path()).size(), 6u);
    }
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

TEST_F(Faults, ClosedStandardOutputNeverReceivesAFile) {
    SKIP_UNDER_EMULATOR("closed descriptors (Windows files are handles, never standard output's)");
    files({{"A.BIN", "abc"}});
    ASSERT_EQ(::mkfifo((dir / "LIST.FIFO").c_str(), 0644), 0);
    const pid_t pid = start_build_on_fifo(dir.path(), "LIST.FIFO", true);
    std::string on_stdout;
    {
        std::ofstream list(dir / "LIST.FIFO");
        list << "2\nA.BIN\n" << std::flush;
        // The build now has its container and list open and waits for a name.
        EXPECT_TRUE(wait_until_open(pid, dir / "A.BIN"));
        on_stdout = test::fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1");
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(on_stdout, "/dev/null");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);  // the list ends before its count
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.BIN", "abc"}}));
}

TEST_F(Faults, DiskFillsDuringBreak) {
    const std::vector<Member> members{{"A", test::pattern_bytes(1000)}, {"B", test::pattern_bytes(4000, 2)},
                                      {"C", test::pattern_bytes(10000, 3)}, {"OLD", test::pattern_bytes(9000, 4)},
                                      {"D", "after"}};
    // The container is written before the limit applies.
    test::write_file(dir / "C.KST", test::container_of(members));
    test::write_file(dir / "OLD", "an existing file");
    expect_run(test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, file_size_limit(4096)), test::kWriteError);
    EXPECT_EQ(test::read_file(dir / "A"), members[0].bytes);
    EXPECT_EQ(test::read_file(dir / "B"), members[1].bytes);
    EXPECT_EQ(test::read_file(dir / "C"), members[2].bytes.substr(0, 4096));
    EXPECT_EQ(test::read_file(dir / "OLD"), "an existing file");  // not cut: the member could not be written whole
    EXPECT_EQ(test::read_file(dir / "D"), "after");
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A", "B", "C", "C.KST", "D", "OLD"}));
}

TEST_F(Faults, UnreadableListedFileIsPassedOver) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    test::fs::permissions(dir.path(), test::fs::perms::all);
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "SECRET", "not for us");
    test::write_file(dir / "B.DAT", "hello");
    test::fs::permissions(dir / "SECRET", test::fs::perms::none);
    test::write_file(dir / "LIST.TXT", "3 A.TXT SECRET B.DAT");
    expect_run(run_unprivileged(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}), said({"SECRET: cannot be opened"}));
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
    expect_run(run_unprivileged(dir.path(), {"-BUILD", "NEW.KST", "LIST.TXT"}), said({"NEW.KST: cannot be created"}));
    expect_run(run_unprivileged(dir.path(), {"-BREAK", "C.KST"}),
               said({"X.TXT: cannot be created", "Y.TXT: cannot be created"}));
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
}

TEST_F(Faults, MissingDirectories) {
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.TXT", "1 A.TXT");
    expect_run(test::run_dazivari(dir.path(), {"-BUILD", "NODIR/C.KST", "LIST.TXT"}), said({"NODIR/C.KST: cannot be created"}));
    expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "NODIR/LIST.TXT"}), said({"NODIR/LIST.TXT: not found"}));
    expect_run(test::run_dazivari(dir.path(), {"-BREAK", "NODIR/C.KST"}), said({"NODIR/C.KST: not found"}));
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.TXT"}));  // no container made
}

TEST_F(Faults, EveryMemberNameUnsafe) {
    test::fs::create_directory(dir / "work");
    test::write_file(dir / "work" / "C.KST",
                     test::container_of({{"../A", "a"}, {"/tmp/B", "b"}, {"C:C", "c"}, {"..\\D", "d"}, {"x/../../E", "e"}}));
    expect_run(test::run_dazivari(dir / "work", {"-BREAK", "C.KST"}),
               said({"../A: unsafe name", "/tmp/B: unsafe name", "C:C: unsafe name", "..\\D: unsafe name",
                     "x/../../E: unsafe name"}));
    EXPECT_EQ(test::listing(dir / "work"), (std::vector<std::string>{"C.KST"}));
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"work"}));
}

}  // namespace
