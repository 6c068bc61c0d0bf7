#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/staging.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

// Every case runs with unnamed files and with the named fallback.
class Staging : public testing::TestWithParam<bool> {
protected:
    Staging() : facilities_(Facilities{true, GetParam(), true}) {}
    StagedFile staged_with(const std::string& bytes) {
        StagedFile s = StagedFile::create(root.get());
        EXPECT_TRUE(s);
        EXPECT_TRUE(write_at(s.fd(), 0, bytes.data(), bytes.size()));
        return s;
    }
    test::TempDir dir;
    Fd root{::open(dir.path().c_str(), O_PATH | O_DIRECTORY)};
    test::ScopedFacilities facilities_;
};

TEST_P(Staging, NameHoldsItsOldBytesUntilCommit) {
    test::write_file(dir / "F", "old");
    {
        StagedFile s = staged_with("new bytes");
        EXPECT_EQ(test::read_file(dir / "F"), "old");
        ASSERT_EQ(s.commit("F", facts_at(root.get(), "F"), false), StagedFile::Commit::done);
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
    ASSERT_EQ(s.commit("LINK", facts_at(root.get(), "LINK"), false), StagedFile::Commit::done);
    EXPECT_FALSE(test::fs::is_symlink(dir / "LINK"));
    EXPECT_EQ(test::read_file(dir / "LINK"), "member");
    EXPECT_EQ(test::read_file(dir / "TARGET"), "target bytes");
}

TEST_P(Staging, TakesThePermissionBitsOfTheFileItReplaces) {
    test::write_file(dir / "F", "old");
    ASSERT_EQ(::chmod((dir / "F").c_str(), 0640), 0);
    StagedFile s = staged_with("new");
    ASSERT_TRUE(s.take_attributes_of(*facts_at(root.get(), "F")));
    ASSERT_EQ(s.commit("F", facts_at(root.get(), "F"), false), StagedFile::Commit::done);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "F").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_P(Staging, TerminationSignalsLeaveNoFileBehind) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            StagedFile s = staged_with("half written");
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

INSTANTIATE_TEST_SUITE_P(Files, Staging, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "unnamed" : "named"; });

}  // namespace
