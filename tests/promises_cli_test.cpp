// What the command line says when asked for help or its version, when both
// kinds of failure meet, and when memory runs out: the texts, their order
// and the status.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

#include "run_support.hpp"

namespace {

// In the child: files may grow to `bytes` and no further, as on a full disk.
std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// The usage text from " Usage:" on, as on DOS, and the line help adds, which
// names the manual page, or on Windows its text in the zip.
const std::string kHelp =
    " Usage: DAZIVARI [options] KESTO_FILE [list file]\n\n"
    " Options:\n    -BUILD..........Make kesto from files listed.\n"
    "    -BREAK..........Break kesto into individual files.\n\n"
    "     List file has number of files on the first line and\n"
    " all the files with extentions separated by newlines.\n"
    "    -LIST...........Show what a kesto holds, writing no file; more in " +
    std::string(test::under_emulator() ? "dazivari.txt" : "man dazivari") +
    ".\n"
    "    -LIST KESTO_FILE LIST_FILE  Write its list, for -BUILD to make it again.\n"
    "\n Exit status: 0 everything asked was done; 1 something named was passed\n"
    " over or not written; 2 the run failed (usage, unknown option, container\n"
    " or list refused, Read error!, Write error!, Memory error!).\n";

// Each help word as the first argument, whatever follows, gives the banner
// and the help, status 0; --version the version and the licence. Nothing is opened:
// in a directory without the files named, nothing is said of them, and in
// one with them, nothing is built or broken.
TEST(Help, EveryHelpWordAndVersion) {
    struct Row { std::vector<std::string> args; std::string out; };
    std::vector<Row> rows;
    for (const std::string word : {"--help", "-h", "-?", "/?"}) {
        rows.push_back({{word}, kHelp});
        rows.push_back({{word, "C.KST", "L"}, kHelp});
        rows.push_back({{word, "-BUILD", "C.KST", "L"}, kHelp});
        rows.push_back({{word, "-BREAK", "C.KST"}, kHelp});
    }
    const std::string version = "dazivari " DAZIVARI_VERSION "\nCopyright (c) 2026 The dazivari developers. MIT licence: "
                                "free to use, change and share, without warranty.\n";
    rows.push_back({{"--version"}, version});
    rows.push_back({{"--version", "-BUILD", "C.KST", "L"}, version});
    rows.push_back({{"--version", "-BREAK", "C.KST"}, version});
    for (const bool files_there : {false, true}) {
        for (const auto& row : rows) {
            std::string command;
            for (const auto& a : row.args) command += " " + a;
            SCOPED_TRACE(command + (files_there ? ", the files named there" : ", in an empty directory"));
            const test::TempDir dir;
            std::vector<std::string> names;
            if (files_there) {
                test::write_file(dir / "A.TXT", "abc");
                test::write_file(dir / "L", "1 A.TXT");
                test::write_file(dir / "C.KST", test::container_of({{"M", "m"}}));
                names = {"A.TXT", "C.KST", "L"};
            }
            test::expect_run(test::run_dazivari(dir.path(), row.args), 0, row.out);
            EXPECT_EQ(test::listing(dir.path()), names);
            if (files_there) {
                EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"M", "m"}}));
            }
        }
    }
}

// Words that only look like help are option words like any other.
TEST(Help, OnlyTheHelpWordsAskForHelp) {
    const std::string usage_from_usage = kHelp.substr(0, kHelp.find("    -LIST"));
    for (const std::string word : {"--HELP", "-H", "--h", "-help", "help", "?", "/h", "--version2", "--Version"}) {
        SCOPED_TRACE(word);
        const test::TempDir dir;
        test::expect_run(test::run_dazivari(dir.path(), {word, "C.KST", "L"}), test::kFailed,
                         " Unknown option " + word + ".\n" + usage_from_usage);
    }
    // Not the first argument: a help word is a name like any other.
    const test::TempDir dir;
    test::expect_run(test::run_dazivari(dir.path(), {"-BREAK", "--help"}), test::kFailed, test::said({"--help: not found"}));
}

// One row per cause of each status: what a script can tell from it alone.
TEST(Statuses, OneRowPerCause) {
    struct Row {
        const char* cause;
        std::vector<std::string> args;
        int status;
        std::function<void()> in_child = {};
    };
    const std::vector<Row> rows{
        {"everything done", {"-BUILD", "NEW.KST", "GOOD.LST"}, test::kAllDone},
        {"a note only", {"-BUILD", "NEW.KST", "UP.LST"}, test::kAllDone},
        {"the listing", {"-LIST", "C.KST"}, test::kAllDone},
        {"a listed name passed over", {"-BUILD", "NEW.KST", "MISSING.LST"}, test::kPassedOver},
        {"a member passed over", {"-BREAK", "UNSAFE.KST"}, test::kPassedOver},
        {"a listing that says a name a break refuses", {"-LIST", "UNSAFE.KST"}, test::kPassedOver},
        {"names after the count", {"-BUILD", "NEW.KST", "AFTER.LST"}, test::kPassedOver},
        {"no arguments", {}, test::kFailed},
        {"a build with no list", {"-BUILD", "NEW.KST"}, test::kFailed},
        {"an unknown option", {"-build", "NEW.KST", "GOOD.LST"}, test::kFailed},
        {"the container refused", {"-BREAK", "GOOD.LST"}, test::kFailed},
        {"the list refused", {"-BUILD", "NEW.KST", "A.TXT"}, test::kFailed},
        {"Read error!", {"-BREAK", "CUT.KST"}, test::kFailed},
        {"Write error!", {"-BUILD", "NEW.KST", "BIG.LST"}, test::kFailed, file_size_limit(2048)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cause);
        const test::TempDir top;
        // The run works a level down, so that ../A.TXT is the test's own.
        const test::fs::path dir = top / "work";
        test::fs::create_directory(dir);
        test::write_file(top / "A.TXT", "above");
        test::write_file(dir / "A.TXT", "abc");
        test::write_file(dir / "BIG.BIN", test::pattern_bytes(10000));
        test::write_file(dir / "GOOD.LST", "1 A.TXT");
        test::write_file(dir / "UP.LST", "1 ../A.TXT");
        test::write_file(dir / "MISSING.LST", "2 A.TXT NOPE.TXT");
        test::write_file(dir / "AFTER.LST", "1 A.TXT A.TXT");
        test::write_file(dir / "BIG.LST", "1 BIG.BIN");
        test::write_file(dir / "C.KST", test::container_of({{"M", "m"}}));
        test::write_file(dir / "UNSAFE.KST", test::container_of({{"../M", "m"}, {"N", "n"}}));
        test::write_file(dir / "CUT.KST", test::container_of({{"M", "a member"}}).substr(0, 35));
        const test::Run run = test::run_dazivari(dir, row.args, row.in_child);
        EXPECT_EQ(run.status, row.status) << run.out;
    }
}

TEST(Messages, WriteErrorIsSaidBeforeReadError) {
    const test::TempDir dir;
    // BIG cannot be written whole under the limit; SHORT's bytes run past
    // the end of the container.
    const std::string big = test::pattern_bytes(10000);
    test::write_file(dir / "C.KST", test::raw_container(2, {{"BIG", 0, 10000}, {"SHORT", 10000, 50}}, big + "short"));
    const auto run = test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, file_size_limit(4096));
    EXPECT_EQ(run.status, test::kFailed);
    // Each file named first, with what it got; then both errors, the write first.
    EXPECT_EQ(run.out, test::kBanner +
                           test::said({"BIG: 4096 of 10000 bytes written (" + test::file_size_limit_reason() + ")",
                                       "SHORT: cut short, 5 of 50 bytes"}) +
                           test::kWriteError + test::kReadError);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::read_file(dir / "SHORT"), "short");
}

// A build whose copy buffer cannot be had says so, with status 2, and
// leaves the old container. The address space is limited so that the
// program starts but cannot map its heap: the limit is found by halving the
// range between one too small to start in and one large enough for the
// whole build (the heap, at least 1 MiB, is by far the largest single map,
// so a range of limits a good deal wider than the last step fails it).
TEST(Messages, MemoryErrorTextAndStatus) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    if (test::sanitized_build()) GTEST_SKIP() << "the sanitizers need far more address space than any limit here allows";
    const test::TempDir dir;
    test::write_file(dir / "BIG.BIN", test::pattern_bytes(200000));  // copied through the heap, not gathered
    test::write_file(dir / "LIST.TXT", "1 BIG.BIN");
    const std::string old = "the old container";
    const auto run_with_limit = [&](rlim_t bytes) {
        test::write_file(dir / "C.KST", old);
        return test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, [bytes] {
            const struct rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    };
    const auto whole = [](const test::Run& run) { return run.status == 0 && run.out == test::kBanner; };
    rlim_t low = 1 << 20;    // too small for the program to start
    rlim_t high = 1u << 30;  // room for the whole build
    ASSERT_FALSE(whole(run_with_limit(low)));
    ASSERT_TRUE(whole(run_with_limit(high)));
    std::optional<test::Run> short_of_memory;
    while (high - low > (64 << 10) && !short_of_memory) {
        const rlim_t middle = low + (high - low) / 2;
        const auto run = run_with_limit(middle);
        if (whole(run)) {
            high = middle;
        } else if (run.out.find("Memory error!") != std::string::npos) {
            short_of_memory = run;
        } else {
            low = middle;
        }
    }
    ASSERT_TRUE(short_of_memory) << "no limit between " << low << " and " << high << " left the build short of memory";
    EXPECT_EQ(short_of_memory->status, test::kFailed);
    EXPECT_EQ(short_of_memory->out, test::kBanner + "\nMemory error!\nExitting...\n");
    EXPECT_EQ(short_of_memory->err, "");
    EXPECT_EQ(test::read_file(dir / "C.KST"), old);
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"BIG.BIN", "C.KST", "LIST.TXT"}));
}

}  // namespace
