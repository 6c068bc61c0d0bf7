// The command line, end to end.
#include <gtest/gtest.h>

#include "run_support.hpp"

namespace {

using test::kBanner;
using test::run_dazivari;

const std::string kUsage =
    " No arguments specified.\n Usage: DAZIVARI [options] KESTO_FILE [list file]\n\n"
    " Options:\n    -BUILD..........Make kesto from files listed.\n"
    "    -BREAK..........Break kesto into individual files.\n\n"
    "     List file has number of files on the first line and\n"
    " all the files with extentions separated by newlines.\n";

class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "A.TXT", "abc");
        test::write_file(dir / "LIST.TXT", "1\nA.TXT\n");
    }
    test::TempDir dir;
};

TEST_F(CommandLine, TooFewArgumentsGiveUsageAndStatusOne) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-BUILD"}, {"-BREAK"}, {"C.KST"}}) {
        const auto run = run_dazivari(dir.path(), args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, kBanner + kUsage);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.TXT"}));
}

TEST_F(CommandLine, OnlyExactOptionWordsDoAnything) {
    for (const std::string word : {"-build", "-Build", "-BUIL", "-BUILDX", "BUILD", "--BUILD", "+BUILD",
                                   "-break", "-BREA", "-BREAKX", "-list", "-LIS", "-LISTX", "", "-BUILD "}) {
        const auto run = run_dazivari(dir.path(), {word, "C.KST", "LIST.TXT"});
        EXPECT_EQ(run.status, 0) << word;
        EXPECT_EQ(run.out, kBanner) << word;
        EXPECT_EQ(run.err, "") << word;
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.TXT"})) << word;
    }
}

TEST_F(CommandLine, BuildIgnoresFurtherArguments) {
    // A list and a container of their own: taken for either, they would show.
    test::write_file(dir / "B.TXT", "other");
    test::write_file(dir / "OTHER.LST", "1\nB.TXT\n");
    const auto run = run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT", "OTHER.LST", "-BREAK"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.TXT", "abc"}}));
    EXPECT_EQ(test::read_file(dir / "OTHER.LST"), "1\nB.TXT\n");
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "B.TXT", "C.KST", "LIST.TXT", "OTHER.LST"}));
}

TEST_F(CommandLine, BuildWithoutListLeavesAnEmptyContainer) {
    const auto run = run_dazivari(dir.path(), {"-BUILD", "C.KST"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner);
    ASSERT_TRUE(test::fs::exists(dir / "C.KST"));
    EXPECT_EQ(test::fs::file_size(dir / "C.KST"), 0u);
}

TEST_F(CommandLine, BreakIgnoresFurtherArguments) {
    test::write_file(dir / "C.KST", test::container_of({{"B.DAT", "hello"}}));
    const auto run = run_dazivari(dir.path(), {"-BREAK", "C.KST", "LIST.TXT", "MORE"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::read_file(dir / "B.DAT"), "hello");
    EXPECT_EQ(test::read_file(dir / "LIST.TXT"), "1\nA.TXT\n");
}

}  // namespace
