// The command line, end to end.
#include <gtest/gtest.h>

#include "run_support.hpp"

namespace {

using test::kBanner;
using test::run_dazivari;

// The usage text from its second line on.
const std::string kUsageFromUsage =
    " Usage: DAZIVARI [options] KESTO_FILE [list file]\n\n"
    " Options:\n    -BUILD..........Make kesto from files listed.\n"
    "    -BREAK..........Break kesto into individual files.\n\n"
    "     List file has number of files on the first line and\n"
    " all the files with extentions separated by newlines.\n";
const std::string kUsage = " No arguments specified.\n" + kUsageFromUsage;

class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "A.TXT", "abc");
        test::write_file(dir / "LIST.TXT", "1\nA.TXT\n");
    }
    test::TempDir dir;
};

TEST_F(CommandLine, TooFewArgumentsGiveUsageAndFail) {
    // A build with no list named creates no container.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-BUILD"}, {"-BREAK"}, {"C.KST"}, {"-BUILD", "C.KST"}}) {
        const auto run = run_dazivari(dir.path(), args);
        EXPECT_EQ(run.status, test::kFailed);
        EXPECT_EQ(run.out, kBanner + kUsage);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.TXT"}));
}

TEST_F(CommandLine, OnlyExactOptionWordsDoAnything) {
    struct Case { std::string word, shown; };
    const Case cases[] = {
        {"-build", "-build"}, {"-Build", "-Build"}, {"-BUIL", "-BUIL"}, {"-BUILDX", "-BUILDX"},
        {"BUILD", "BUILD"}, {"--BUILD", "--BUILD"}, {"+BUILD", "+BUILD"}, {"-break", "-break"},
        {"-BREA", "-BREA"}, {"-BREAKX", "-BREAKX"}, {"-list", "-list"}, {"-LIS", "-LIS"},
        {"-LISTX", "-LISTX"}, {"", ""}, {"-", "-"}, {"-BUILD ", "-BUILD "},
        {"-\x1b[2J\xE9", "-?[2J?"},  // shown as -LIST shows names
        {"-\xC3\x89", "-??"},         // É, two bytes in UTF-8: on Windows too, whatever its code page
    };
    for (const auto& c : cases) {
        // Wine makes Windows arguments of UTF-8 text only.
        if (test::under_emulator() && c.word.find('\xE9') != std::string::npos) continue;
        const auto run = run_dazivari(dir.path(), {c.word, "C.KST", "LIST.TXT"});
        EXPECT_EQ(run.status, test::kFailed) << c.word;
        EXPECT_EQ(run.out, kBanner + " Unknown option " + c.shown + ".\n" + kUsageFromUsage) << c.word;
        EXPECT_EQ(run.err, "") << c.word;
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.TXT"})) << c.word;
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
