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
// Must stay below the string it extends, since strings at namespace scope are initialized in the
// order the file defines them. The unknown-option test puts another first line over the same
// remainder.
const std::string kUsage = " No arguments specified.\n" + kUsageFromUsage;

// Gives each test a fresh directory with a list and the one file it names, enough for a build to
// succeed. Tests that expect no effect compare the directory with exactly these two names.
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

// Arguments behind those an option takes do nothing, and each is said as
// ignored, with what the option takes instead; the status is the work's.
TEST_F(CommandLine, FurtherArgumentsAreIgnoredAndSaid) {
    // A list and a container of their own: taken for either, they would show.
    test::write_file(dir / "B.TXT", "other");
    test::write_file(dir / "OTHER.LST", "1\nB.TXT\n");
    test::write_file(dir / "C.KST", test::container_of({{"B.DAT", "hello"}}));
    test::fs::create_directory(dir / "target");
    struct Row {
        std::vector<std::string> args;
        std::string said;
    };
    const Row rows[] = {
        {{"-BUILD", "NEW.KST", "LIST.TXT", "OTHER.LST", "-BREAK"},
         "ignored: OTHER.LST (a build reads one list)\nignored: -BREAK (a build reads one list)\n"},
        {{"-BREAK", "C.KST", "target"}, "ignored: target (a break writes into the current directory)\n"},
        {{"-BREAK", "C.KST", "../target", "\x1b[2J"},
         "ignored: ../target (a break writes into the current directory)\n"
         "ignored: ?[2J (a break writes into the current directory)\n"},
        {{"-LIST", "C.KST", "C.LST", "MORE"}, "ignored: MORE (a listing takes one container and one list)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[2]);
        const auto run = run_dazivari(dir.path(), row.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(kBanner + row.said)) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(test::read_file(dir / "NEW.KST"), test::container_of({{"A.TXT", "abc"}}));
    EXPECT_EQ(test::read_file(dir / "B.DAT"), "hello");
    EXPECT_EQ(test::read_file(dir / "OTHER.LST"), "1\nB.TXT\n");
    EXPECT_TRUE(test::listing(dir / "target").empty());
    // A build and a break with no more than they take say nothing of the kind.
    const auto exact = run_dazivari(dir.path(), {"-BREAK", "C.KST"});
    EXPECT_EQ(exact.out, kBanner);
}

}  // namespace
