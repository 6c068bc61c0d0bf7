// Full disks, unreadable files, read-only and missing directories, hostile
// containers: no crash, no hang, the usual status, nothing lost before the
// failure.
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "run_support.hpp"

namespace {

using test::Member;

// In the child: files may grow to `bytes` and no further, as on a full disk.
std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// In the child: an ordinary user, so that permissions hold even for root.
void as_ordinary_user() {
    if (::geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
}

class Faults : public testing::Test {
protected:
    // As an ordinary user: a copy of the program where that user can run it,
    // wherever the build tree lies.
    test::Run run_unprivileged(const test::fs::path& cwd, const std::vector<std::string>& args) {
        test::TempDir bin;
        test::fs::permissions(bin.path(), test::fs::perms::owner_all | test::fs::perms::group_read |
                                              test::fs::perms::group_exec | test::fs::perms::others_read |
                                              test::fs::perms::others_exec);
        test::fs::copy_file(DAZIVARI_PATH, bin / "dazivari");
        const auto run = test::run_program(bin / "dazivari", cwd, args, as_ordinary_user);
        EXPECT_NE(run.status, 126) << "could not become an ordinary user";
        return run;
    }
    void expect_quiet_success(const test::Run& run) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, test::kBanner);
        EXPECT_EQ(run.err, "");
    }
    test::TempDir dir;
};

TEST_F(Faults, DiskFillsDuringBuild) {
    test::write_file(dir / "A.BIN", test::pattern_bytes(3000));
    test::write_file(dir / "B.BIN", test::pattern_bytes(3000, 2));
    test::write_file(dir / "LIST.TXT", "2 A.BIN B.BIN");
    expect_quiet_success(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, file_size_limit(4000)));
    const std::string whole = test::container_of({{"A.BIN", test::pattern_bytes(3000)}, {"B.BIN", test::pattern_bytes(3000, 2)}});
    EXPECT_EQ(test::read_file(dir / "C.KST"), whole.substr(0, 4000));
}

TEST_F(Faults, DiskFillsDuringBreak) {
    const std::vector<Member> members{{"A", test::pattern_bytes(1000)}, {"B", test::pattern_bytes(4000, 2)},
                                      {"C", test::pattern_bytes(10000, 3)}, {"D", "after"}};
    // The container is written before the limit applies.
    test::write_file(dir / "C.KST", test::container_of(members));
    expect_quiet_success(test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, file_size_limit(4096)));
    EXPECT_EQ(test::read_file(dir / "A"), members[0].bytes);
    EXPECT_EQ(test::read_file(dir / "B"), members[1].bytes);
    EXPECT_EQ(test::read_file(dir / "C"), members[2].bytes.substr(0, 4096));
    EXPECT_EQ(test::read_file(dir / "D"), "after");
}

TEST_F(Faults, UnreadableListedFileIsPassedOver) {
    test::fs::permissions(dir.path(), test::fs::perms::all);
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "SECRET", "not for us");
    test::write_file(dir / "B.DAT", "hello");
    test::fs::permissions(dir / "SECRET", test::fs::perms::none);
    test::write_file(dir / "LIST.TXT", "3 A.TXT SECRET B.DAT");
    expect_quiet_success(run_unprivileged(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}));
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.TXT", "abc"}, {"B.DAT", "hello"}}));
}

TEST_F(Faults, ReadOnlyDirectory) {
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.TXT", "1 A.TXT");
    test::write_file(dir / "C.KST", test::container_of({{"X.TXT", "x"}, {"Y.TXT", "y"}}));
    const auto before = test::listing(dir.path());
    test::fs::permissions(dir.path(), test::fs::perms::owner_read | test::fs::perms::owner_exec |
                                          test::fs::perms::group_read | test::fs::perms::group_exec |
                                          test::fs::perms::others_read | test::fs::perms::others_exec);
    expect_quiet_success(run_unprivileged(dir.path(), {"-BUILD", "NEW.KST", "LIST.TXT"}));
    expect_quiet_success(run_unprivileged(dir.path(), {"-BREAK", "C.KST"}));
    EXPECT_EQ(test::listing(dir.path()), before);
}

TEST_F(Faults, MissingDirectories) {
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.TXT", "1 A.TXT");
    expect_quiet_success(test::run_dazivari(dir.path(), {"-BUILD", "NODIR/C.KST", "LIST.TXT"}));
    expect_quiet_success(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "NODIR/LIST.TXT"}));
    expect_quiet_success(test::run_dazivari(dir.path(), {"-BREAK", "NODIR/C.KST"}));
    EXPECT_FALSE(test::fs::exists(dir / "NODIR"));
    EXPECT_EQ(test::fs::file_size(dir / "C.KST"), 0u);  // created, as a build with no list leaves it
}

TEST_F(Faults, EveryMemberNameUnsafe) {
    test::fs::create_directory(dir / "work");
    test::write_file(dir / "work" / "C.KST",
                     test::container_of({{"../A", "a"}, {"/tmp/B", "b"}, {"C:C", "c"}, {"..\\D", "d"}, {"x/../../E", "e"}}));
    expect_quiet_success(test::run_dazivari(dir / "work", {"-BREAK", "C.KST"}));
    EXPECT_EQ(test::listing(dir / "work"), (std::vector<std::string>{"C.KST"}));
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"work"}));
}

}  // namespace
