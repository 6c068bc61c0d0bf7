#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kesto/builder.hpp"
#include "platform/facilities.hpp"
#include "platform/names.hpp"
#include "platform/process.hpp"
#include "platform/staging.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

// Every case runs with unnamed files and with the named fallback.
Facilities with_unnamed_files(bool unnamed) { return Facilities{true, unnamed, true, true}; }

class Staging : public testing::TestWithParam<bool> {
protected:
    Staging() : facilities_(with_unnamed_files(GetParam())) {}
    void SetUp() override {
        if (GetParam() && !facilities().tmpfile) GTEST_SKIP() << "this backend has no unnamed files";
    }
    StagedFile staged_with(const std::string& bytes) {
        auto s = StagedFile::create(root);
        EXPECT_TRUE(s);
        if (!s) return StagedFile();
        EXPECT_EQ(write_at(s->file(), 0, bytes.data(), bytes.size()), Error::none);
        return std::move(*s);
    }
    // What stands at `name` now, as a commit expects it.
    std::optional<FileFacts> there(const char* name) {
        const auto facts = look_up(root, name);
        return facts ? std::optional<FileFacts>(*facts) : std::nullopt;
    }
    test::TempDir dir;
    File root = test::open_file(dir.path(), O_RDONLY | O_DIRECTORY);
    test::ScopedFacilities facilities_;
};

TEST_P(Staging, NameHoldsItsOldBytesUntilCommit) {
    test::write_file(dir / "F", "old");
    {
        StagedFile s = staged_with("new bytes");
        EXPECT_EQ(test::read_file(dir / "F"), "old");
        ASSERT_EQ(s.commit("F", there("F"), false), Error::none);
    }
    EXPECT_EQ(test::read_file(dir / "F"), "new bytes");
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"F"}));
}

TEST_P(Staging, DiscardedFileLeavesNothing) {
    test::write_file(dir / "F", "old");
    { StagedFile s = staged_with("never seen"); }
    EXPECT_EQ(test::read_file(dir / "F"), "old");
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"F"}));
}

TEST_P(Staging, ReplacesALinkNeverItsTarget) {
    test::write_file(dir / "TARGET", "target bytes");
    test::fs::create_symlink("TARGET", dir / "LINK");
    StagedFile s = staged_with("member");
    ASSERT_EQ(s.commit("LINK", there("LINK"), false), Error::none);
    EXPECT_FALSE(test::fs::is_symlink(dir / "LINK"));
    EXPECT_EQ(test::read_file(dir / "LINK"), "member");
    EXPECT_EQ(test::read_file(dir / "TARGET"), "target bytes");
}

TEST_P(Staging, TakesThePermissionBitsOfTheFileItReplaces) {
    test::write_file(dir / "F", "old");
    ASSERT_EQ(::chmod((dir / "F").c_str(), 0640), 0);
    StagedFile s = staged_with("new");
    ASSERT_EQ(s.take_attributes_of(*there("F")), Error::none);
    ASSERT_EQ(s.commit("F", there("F"), false), Error::none);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "F").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// In a child: the cleanup signals as a shell would leave them for a
// program it starts, whatever the test runner ignores.
void default_cleanup_signals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        ::sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) std::signal(signal, SIG_DFL);
    }
    forget_process_facts();
}

// The hidden names of staged files in `dir`.
std::vector<std::string> staged_names(const test::fs::path& dir) {
    std::vector<std::string> names = test::listing(dir);
    std::erase_if(names, [](const std::string& n) { return n.rfind(".dazivari-", 0) != 0; });
    return names;
}

TEST_P(Staging, TerminationSignalsLeaveNoFileBehind) {
    const bool unnamed = GetParam();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            default_cleanup_signals();
            StagedFile s = staged_with("half written");
            // The file is where the case says: named only without O_TMPFILE.
            if (test::listing(dir.path()).size() != (unnamed ? 0u : 1u)) ::_exit(3);
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(test::listing(dir.path()).empty()) << signal;
    }
}

// A signal the caller ignores, as nohup ignores SIGHUP, stays ignored once
// files are staged: the run goes on and ends as it would, its staged file
// still there to be committed; the others still remove it.
TEST_P(Staging, ASignalIgnoredAtTheStartStaysIgnored) {
    const bool unnamed = GetParam();
    const pid_t pid = ::fork();
    if (pid == 0) {
        default_cleanup_signals();
        std::signal(SIGHUP, SIG_IGN);
        StagedFile s = staged_with("half written");
        ::raise(SIGHUP);
        if (test::listing(dir.path()).size() != (unnamed ? 0u : 1u)) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run did not go on past the ignored signal: status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(test::listing(dir.path()).empty());
}

// Whether a file may be written, answered without asking the kernel where
// the permission bits alone decide, is never yes where the kernel says no:
// for files of every class (owner, group, a supplementary group, others)
// and bits that refuse one class while granting another.
TEST(WriteCheck, NeverGrantsWhatTheKernelRefuses) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other owners and a second user need root";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kSupplementary = 4243;
    struct Row {
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const Row rows[] = {
        {kNobody, 0, 0644},  {kNobody, 0, 0444},       {kNobody, 0, 0466},
        {0, kNobody, 0664},  {0, kNobody, 0646},       {0, kSupplementary, 0620},
        {0, kSupplementary, 0602}, {0, 0, 0602},       {0, 0, 0660},
    };
    test::TempDir dir;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto path = dir / std::string(1, static_cast<char>('A' + i));
        test::write_file(path, "x");
        ASSERT_EQ(::chown(path.c_str(), rows[i].owner, rows[i].group), 0);
        ASSERT_EQ(::chmod(path.c_str(), rows[i].mode), 0);
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // In a child, as nobody with one supplementary group, in the directory:
    // the answers are read relative to the working directory.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {kSupplementary};
        if (::setgroups(1, groups) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
        forget_process_facts();  // who this is, as an earlier test in this process may have asked it
        if (::chdir(dir.path().c_str()) != 0) ::_exit(125);
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const std::string name(1, static_cast<char>('A' + i));
            const auto facts = look_up(working_directory(), name.c_str());
            if (!facts) ::_exit(124);
            if (std::string_view(DAZIVARI_BACKEND) == "linux" && !facts->plain) ::_exit(123);  // the bits would never be asked
            const bool ours = may_write(working_directory(), name.c_str(), *facts) == Error::none;
            const bool kernel = ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
            if (ours && !kernel) ::_exit(static_cast<int>(1 + i));
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 123) << "the file system did not tell that the files have no ACL";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "granted where the kernel refuses: row " << WEXITSTATUS(status) - 1;
}

// End to end through the facility switch: a build without O_TMPFILE,
// stopped by a signal while its staged container has a name, leaves the
// directory as it was.
TEST(StagingSignals, BuildStoppedMidwayLeavesNoNamedFileBehind) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        test::TempDir dir;
        test::write_file(dir / "A.BIN", "a listed file");
        test::write_file(dir / "C.KST", "the old container");
        ASSERT_EQ(::mkfifo((dir / "LIST").c_str(), 0644), 0);
        const auto before = test::listing(dir.path());
        // The list promises two names and gives one: the build waits for the
        // second with its container staged. Held open for reading too, so
        // that neither side's open waits for the other.
        int list = ::open((dir / "LIST").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(list, 0);
        ASSERT_EQ(::write(list, "2\nA.BIN\n", 8), 8);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(list);
            default_cleanup_signals();
            kesto::facilities().tmpfile = false;
            if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
            build_kesto("C.KST", "LIST");
            ::_exit(0);
        }
        bool seen = false;
        for (int round = 0; round < 1000 && !seen; ++round) {
            seen = staged_names(dir.path()).size() == 1;
            if (!seen) ::usleep(10000);
        }
        ::kill(pid, signal);
        ::close(list);  // should the signal not end it, the build ends with its list
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(seen) << "no named staged file appeared, signal " << signal;
        ASSERT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(test::listing(dir.path()), before) << signal;
        EXPECT_EQ(test::read_file(dir / "C.KST"), "the old container") << signal;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Staging, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "unnamed" : "named"; });

}  // namespace
