// A container whose directory takes no new file is written where it
// stands: one build at a time, and a failure there says what it cost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "run_support.hpp"

namespace {

namespace fs = test::fs;
constexpr uid_t kNobody = 65534;

// A directory only root may write, holding a container an ordinary user
// may write, and two work directories of that user's, each with its own
// files and list.
class InPlace : public testing::Test {
protected:
    void SetUp() override {
        SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
        if (::geteuid() != 0) GTEST_SKIP() << "a container an ordinary user may write in a directory it may not needs root";
        fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        for (const char* d : {"store", "a", "b"}) fs::create_directory(top / d);
        fs::permissions(top / "store", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        test::write_file(top / "store" / "C.KST", test::container_of({{"OLD.TXT", "the old container"}}));
        give_to_nobody(top / "store" / "C.KST");
        members[0] = make_work(top / "a", 1);
        members[1] = make_work(top / "b", 2);
    }
    static void give_to_nobody(const fs::path& p) {
        if (::chown(p.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown failed");
    }
    std::vector<test::Member> make_work(const fs::path& dir, unsigned seed) {
        give_to_nobody(dir);
        std::vector<test::Member> files;
        std::string list = "30\n";
        for (int i = 0; i < 30; ++i) {
            std::string name = "F";
            name.append(std::to_string(i)).append(".BIN");
            // Different lengths in each set, so that one set's directory over
            // the other's data shows.
            files.push_back({name, test::pattern_bytes(20000 * seed + 997 * static_cast<std::size_t>(i), seed * 100 + static_cast<unsigned>(i))});
            test::write_file(dir / name, files.back().bytes);
            list += name + "\n";
        }
        test::write_file(dir / "L", list);
        return files;
    }
    std::string container() { return test::read_file(top / "store" / "C.KST"); }

    test::TempDir top;
    std::vector<test::Member> members[2];
};

// The program where an ordinary user may run it, copied before any process
// is started: a copy still open for writing in one thread would make
// another thread's child fail to start it.
struct Copied {
    test::TempDir bin;
    Copied() {
        fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(DAZIVARI_PATH, bin / "dazivari");
    }
    std::string path() const { return bin / "dazivari"; }
};

TEST_F(InPlace, TwoBuildsAtOnceNeverEndWithAWrongContainer) {
    const std::string whole[2] = {test::container_of(members[0]), test::container_of(members[1])};
    const Copied program;
    const auto build_from = [&](const char* dir) {
        return test::run_program(program.path(), top / dir, {"-BUILD", "../store/C.KST", "L"}, test::as_ordinary_user);
    };
    for (int round = 0; round < 30; ++round) {
        auto first = std::async(std::launch::async, build_from, "a");
        auto second = std::async(std::launch::async, build_from, "b");
        const test::Run runs[2] = {first.get(), second.get()};
        const std::string now = container();
        EXPECT_TRUE(now == whole[0] || now == whole[1]) << "round " << round << ": a mix of the two builds";
        for (int k = 0; k < 2; ++k) {
            // A build that ended well was whole when it ended; one that could
            // not have the file says so.
            if (runs[k].status == 0) EXPECT_EQ(runs[k].out, test::kBanner) << round;
            else EXPECT_EQ(runs[k].out, test::kBanner + test::said({"../store/C.KST: in use by another process"})) << round;
        }
        EXPECT_TRUE(runs[0].status == 0 || runs[1].status == 0) << "round " << round << ": neither build ran";
        EXPECT_EQ(test::listing(top / "store"), (std::vector<std::string>{"C.KST"}));
    }
}

// Work directory a's list names the container too, through a link there.
class InPlaceNamingTheContainer : public InPlace {
protected:
    void SetUp() override {
        InPlace::SetUp();
        if (IsSkipped()) return;
        fs::create_symlink("../store/C.KST", top / "a" / "K");
        // Long enough to copy that the second build comes while it is copied.
        members[0].push_back({"BIG.BIN", test::pattern_bytes(std::size_t{32} << 20, 7)});
        test::write_file(top / "a" / "BIG.BIN", members[0].back().bytes);
        give_to_nobody(top / "a" / "BIG.BIN");
        std::string list = "32\nK\n";
        for (const auto& m : members[0]) list += m.name + "\n";
        test::write_file(top / "a" / "L", list);
    }
    test::Run build_from(const Copied& program, const char* dir, const std::function<void()>& in_child = {}) {
        return test::run_program(program.path(), top / dir, {"-BUILD", "../store/C.KST", "L"}, [&] {
            if (in_child) in_child();
            test::as_ordinary_user();
        });
    }
};

// A list that names the container: told to be it by its identity, never
// opened, for closing any descriptor of the file drops the POSIX lock of
// the process. The second build then wrote while the first still did, and
// the container matched neither build, with status 0. Here the second
// comes once the first is past that name, measuring or copying BIG.BIN.
TEST_F(InPlaceNamingTheContainer, TheLockHoldsForTheWholeRun) {
    const std::string whole[2] = {test::container_of(members[0]), test::container_of(members[1])};
    const Copied program;
    const test::TempDir capture;
    const std::string in_use = test::said({"../store/C.KST: in use by another process"});
    for (int round = 0; round < 30; ++round) {
        const pid_t first = ::fork();
        if (first == 0) {
            const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || ::dup2(out, 1) < 0 || ::chdir((top / "a").c_str()) != 0) ::_exit(127);
            test::as_ordinary_user();
            ::execl(program.path().c_str(), "dazivari", "-BUILD", "../store/C.KST", "L", nullptr);
            ::_exit(127);
        }
        // Under load the first may end before it is seen copying: the round still checks what it left.
        test::wait_until_open(first, top / "a" / "BIG.BIN");
        const test::Run second = build_from(program, "b");
        const int first_status = test::exit_status_of(first);
        const std::string first_out = test::read_file(capture / "out");
        const std::string now = container();
        EXPECT_TRUE(now == whole[0] || now == whole[1]) << "round " << round << ": a mix of the two builds";
        // Each says what it did: the first passed the container's name over, or could not have the file.
        EXPECT_TRUE(first_out == test::kBanner + test::said({"K: is the container"}) || first_out == test::kBanner + in_use)
            << round << ": " << first_out;
        EXPECT_EQ(first_status, first_out == test::kBanner + in_use ? test::kFailed : test::kPassedOver) << round;
        EXPECT_TRUE(second.out == test::kBanner || second.out == test::kBanner + in_use) << round << ": " << second.out;
        EXPECT_EQ(second.status, second.out == test::kBanner ? test::kAllDone : test::kFailed) << round;
        // Each build that ended well was the last to write.
        if (second.status == 0) {
            EXPECT_EQ(now, whole[1]) << round;
        }
        EXPECT_EQ(test::listing(top / "store"), (std::vector<std::string>{"C.KST"}));
    }
}

// The same, seen by the calls: the container is opened once, by the build
// that writes it in place.
TEST_F(InPlaceNamingTheContainer, TheContainerIsOpenedOnce) {
    const Copied program;
    test::TempDir logs;
    ASSERT_EQ(::chown(logs.path().c_str(), kNobody, kNobody), 0);
    const auto log = logs / "log";
    const auto run = build_from(program, "a", [&] {
        test::preload_sync_log(log);
        ::setenv("DAZIVARI_LOG_OPENS_OF", "K", 1);
    });
    test::expect_run(run, test::said({"K: is the container"}));
    EXPECT_EQ(container(), test::container_of(members[0]));
    EXPECT_EQ(test::read_file(log), "loaded\nopen of the file\n");
}

// A racer that may write the container's directory, where the build may
// not, exchanges another file with the container at the very step (the
// preloaded library pauses the build there): just before the open, and
// back just after it, so that only the open's own look at what it opened
// sees it; or once the lock is taken, as after a wait for another build.
// Neither file is written, and the build says the name changed.
TEST_F(InPlace, ANameChangedAtTheOpenOrTheLockIsLeftAsItIs) {
    struct Row {
        const char* step;
        int exchanges;  // made at the pauses, one each
    };
    const Copied program;
    const std::string old_container = container();
    const std::string swapped_bytes = test::container_of({{"X.TXT", "another container"}});
    for (const Row& row : {Row{"open", 2}, Row{"lock", 1}}) {
        SCOPED_TRACE(row.step);
        const fs::path store = top / "store";
        test::write_file(store / "C.KST", old_container);
        test::write_file(store / "X.KST", swapped_bytes);
        give_to_nobody(store / "C.KST");
        give_to_nobody(store / "X.KST");
        test::TempDir pipes;
        fs::permissions(pipes.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        const auto paused = pipes / "paused";
        const auto resume = pipes / "resume";
        for (const auto& f : {paused, resume})
            ASSERT_TRUE(::mkfifo(f.c_str(), 0600) == 0 && ::chmod(f.c_str(), 0666) == 0);
        // Held open both ways, so that no open of the build's blocks and the
        // answer waits in the FIFO should the test end first.
        const int from = ::open(paused.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const int to = ::open(resume.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_TRUE(from >= 0 && to >= 0);
        const auto log = pipes / "log";
        test::write_file(log, "");
        give_to_nobody(log);
        auto build = std::async(std::launch::async, [&] {
            return test::run_program(program.path(), top / "a", {"-BUILD", "../store/C.KST", "L"}, [&] {
                test::preload_sync_log(log);
                ::setenv("DAZIVARI_PAUSE_AT", row.step, 1);
                ::setenv("DAZIVARI_PAUSE_FIFO", paused.c_str(), 1);
                ::setenv("DAZIVARI_RESUME_FIFO", resume.c_str(), 1);
                test::as_ordinary_user();
            });
        });
        int made = 0;
        for (int waited = 0; made < row.exchanges && waited < 2000; ++waited) {
            pollfd p{from, POLLIN, 0};
            char byte = 0;
            if (::poll(&p, 1, 10) != 1 || ::read(from, &byte, 1) != 1) {
                if (build.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
                continue;
            }
            EXPECT_EQ(::renameat2(AT_FDCWD, (store / "X.KST").c_str(), AT_FDCWD, (store / "C.KST").c_str(), RENAME_EXCHANGE), 0);
            ++made;
            EXPECT_EQ(::write(to, "r", 1), 1);
        }
        // Whatever was missed, the build goes on to its end.
        for (int k = made; k < row.exchanges; ++k) EXPECT_EQ(::write(to, "r", 1), 1);
        const test::Run run = build.get();
        ::close(from);
        ::close(to);
        EXPECT_EQ(made, row.exchanges) << "the build did not pause at each step: " << test::read_file(log);
        test::expect_refused(run, "../store/C.KST: changed by another process, left as it is");
        const bool crossed = row.exchanges % 2 == 1;
        EXPECT_TRUE(test::read_file(store / (crossed ? "X.KST" : "C.KST")) == old_container) << "the old container was written";
        EXPECT_TRUE(test::read_file(store / (crossed ? "C.KST" : "X.KST")) == swapped_bytes) << "the file swapped in was written";
        EXPECT_EQ(test::listing(store), (std::vector<std::string>{"C.KST", "X.KST"}));
        fs::remove(store / "X.KST");
    }
}

TEST_F(InPlace, AFailureThereSaysItLeftTheContainerIncomplete) {
    const Copied program;
    // Room for the header and directory, not the members.
    const auto run = test::run_program(program.path(), top / "a", {"-BUILD", "../store/C.KST", "L"}, [] {
        struct rlimit small {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        test::as_ordinary_user();
    });
    EXPECT_EQ(run.status, test::kFailed);
    EXPECT_EQ(run.out, test::kBanner +
                           test::said({"../store/C.KST: left incomplete (its directory allows no copy beside it) (file too large)"}) +
                           test::kWriteError);
}

TEST_F(InPlace, AListThatEndsEarlyLeavesNoTrailOfTheOldContainer) {
    // The list promises a name it never gives: until it ends, nothing of the
    // old container is touched.
    test::write_file(top / "a" / "L", "2\nF0.BIN\n");
    const std::string before = container();
    const auto run = test::run_unprivileged(top / "a", {"-BUILD", "../store/C.KST", "L"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, test::kBanner + test::said({"L: ends after 1 of its 2 names"}));
    // The names there were are packed, and nothing of the old one trails them.
    EXPECT_EQ(container(), test::container_of({members[0][0]}));
    EXPECT_NE(container(), before);
}

// A list written where it stands, its directory allowing no file beside
// it, is cut to its own length: nothing of the old list trails it.
TEST_F(InPlace, AListWrittenThereIsCutToItsLength) {
    test::write_file(top / "store" / "C.LST", std::string(500, 'x'));
    give_to_nobody(top / "store" / "C.LST");
    test::expect_run(test::run_unprivileged(top / "a", {"-LIST", "../store/C.KST", "../store/C.LST"}), 0, "");
    EXPECT_EQ(test::read_file(top / "store" / "C.LST"), "1\r\nOLD.TXT\r\n");
}

// Sets or clears an inode flag (chattr's) of a file or directory; false
// where the file system or the process cannot.
bool set_inode_flag(const fs::path& path, int flag, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

bool set_append_only(const fs::path& dir, bool on) { return set_inode_flag(dir, FS_APPEND_FL, on); }

// A directory that takes new names but no removals: the build cannot put
// its container in place, nor take its copy away, and names that copy.
TEST(Cleanup, AnUnfinishedCopyThatCannotBeRemovedIsNamed) {
    SKIP_UNDER_EMULATOR("the append-only flag (chattr +a), which Windows has not");
    test::TempDir dir;
    test::write_file(dir / "A", "a listed file");
    test::write_file(dir / "L", "1\nA\n");
    test::write_file(dir / "C.KST", "the old container");
    if (!set_append_only(dir.path(), true)) GTEST_SKIP() << "the append-only flag cannot be set here";
    const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "L"});
    const std::vector<std::string> hidden = test::hidden_names(dir.path());
    set_append_only(dir.path(), false);
    EXPECT_EQ(run.status, test::kFailed);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_NE(run.out.find("C.KST: its unfinished copy could not be removed: " + hidden[0] + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(test::read_file(dir / "C.KST"), "the old container");
}

// An immutable file (chattr +i) refuses every write, root's too: it is said
// read-only, as a file whose bits refuse, and stays as it was.
TEST(Cleanup, AnImmutableFileIsReadOnly) {
    SKIP_UNDER_EMULATOR("the immutable flag (chattr +i), which Windows has not");
    struct Row {
        const char* what;
        const char* file;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Row> rows{{"a member's file", "S.TXT", {"-BREAK", "S.KST"}, test::kPassedOver},
                                {"the container", "C.KST", {"-BUILD", "C.KST", "L"}, test::kFailed}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        test::write_file(dir / "S.KST", test::container_of({{"S.TXT", "the member"}}));
        test::write_file(dir / "L", "1\nS.KST\n");
        test::write_file(dir / row.file, "what stood there");
        if (!set_inode_flag(dir / row.file, FS_IMMUTABLE_FL, true))
            GTEST_SKIP() << "the immutable flag cannot be set here (it needs root and a file system that has it)";
        const auto run = test::run_dazivari(dir.path(), row.args);
        set_inode_flag(dir / row.file, FS_IMMUTABLE_FL, false);
        test::expect_run(run, row.status, test::said({std::string(row.file) + ": read-only"}));
        EXPECT_EQ(test::read_file(dir / row.file), "what stood there");
        EXPECT_EQ(test::hidden_names(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
