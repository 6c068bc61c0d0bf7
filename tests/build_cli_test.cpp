// Building containers, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include "run_support.hpp"

namespace {

using test::Member;
using test::said;

class Build : public testing::Test {
protected:
    // Runs a build of C.KST from LIST.TXT holding `list`; `message` is
    // what follows the banner. Gives the container.
    std::string build(const std::string& list, const std::string& message = "") {
        test::write_file(dir / "LIST.TXT", list);
        return build_from("LIST.TXT", message);
    }
    std::string build_from(const std::string& list_name, const std::string& message = "") {
        test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", list_name}), message);
        return test::read_file(dir / "C.KST");
    }
    void files(const std::vector<Member>& members) {
        for (const auto& m : members) test::write_file(dir / m.name, m.bytes);
    }
    test::TempDir dir;
};

TEST_F(Build, WorkedExampleByteForByte) {
    files({{"A.TXT", "abc"}, {"B.DAT", "hello"}});
    const std::string expected(
        "Kestopack\x02\x00"
        "A.TXT\0\0\0\0\0\0\0" "\x00\x00\x00\x00" "\x03\x00\x00\x00"
        "B.DAT\0\0\0\0\0\0\0" "\x03\x00\x00\x00" "\x05\x00\x00\x00"
        "abchello", 59);
    EXPECT_EQ(build("2\nA.TXT\nB.DAT\n"), expected);
    // CR LF line ends, one line, indentation: the same container.
    EXPECT_EQ(build("2\r\nA.TXT\r\nB.DAT\r\n"), expected);
    EXPECT_EQ(build("  2 A.TXT\tB.DAT"), expected);
    EXPECT_EQ(build("\n\n2\n\n  A.TXT\n\n\tB.DAT\n\n"), expected);
}

TEST_F(Build, ListedContent) {
    struct Case { const char* name; std::string list; std::vector<Member> members; std::string message = ""; };
    const std::string binary("\r\n\x1A\0\xFF", 5);
    files({{"A.TXT", "abc"}, {"B.DAT", "hello"}, {"E.TXT", ""}, {"ABCDEFGH.TXT", "twelve"},
           {"bin.dat", binary}, {"\xE9T\xE9.TXT", "high"}});
    test::fs::create_directory(dir / "SUB");
    test::write_file(dir / "SUB" / "X.TXT", "in sub");
    ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0644), 0);
    const Case cases[] = {
        {"count_zero", "0\nA.TXT\n", {}, said({"LIST.TXT: 1 name after its count of 0, not packed"})},
        {"empty_file_and_its_neighbour", "3 A.TXT E.TXT B.DAT", {{"A.TXT", "abc"}, {"E.TXT", ""}, {"B.DAT", "hello"}}},
        {"twelve_bytes", "1 ABCDEFGH.TXT", {{"ABCDEFGH.TXT", "twelve"}}},
        {"bytes_never_translated", "1 bin.dat", {{"bin.dat", binary}}},
        {"names_kept_byte_for_byte", "2 SUB/X.TXT \xE9T\xE9.TXT", {{"SUB/X.TXT", "in sub"}, {"\xE9T\xE9.TXT", "high"}}},
        {"listed_twice_stored_twice", "2 A.TXT A.TXT", {{"A.TXT", "abc"}, {"A.TXT", "abc"}}},
        {"names_beyond_count_not_packed", "1 A.TXT B.DAT", {{"A.TXT", "abc"}},
         said({"LIST.TXT: 1 name after its count of 1, not packed"})},
        {"eof_mark_ends_list", "2 A.TXT\x1A B.DAT", {{"A.TXT", "abc"}}, said({"LIST.TXT: ends after 1 of its 2 names"})},
        {"lower_case_is_another_file", "2 a.txt A.TXT", {{"A.TXT", "abc"}}, said({"a.txt: not found"})},
        {"directory_is_not_a_file", "2 SUB A.TXT", {{"A.TXT", "abc"}}, said({"SUB: not a regular file"})},
        // Opening a FIFO to look at it must not wait for a writer.
        {"fifo_is_not_a_file", "2 PIPE A.TXT", {{"A.TXT", "abc"}}, said({"PIPE: not a regular file"})},
        // Cut at its NUL, the word would name A.TXT.
        {"word_holding_a_nul", std::string("2 A.TXT\0X B.DAT", 15), {{"B.DAT", "hello"}}, said({"A.TXT?X: holds a NUL byte"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On Windows high bytes are read in the OEM code page (oem_cli_test has them),
        // and a name finds a file whatever its case.
        const bool windows_differs = c.list.find('\xE9') != std::string::npos || c.name == std::string("lower_case_is_another_file");
        if (test::under_emulator() && windows_differs) continue;
        const std::string kesto = build(c.list, c.message);
        EXPECT_TRUE(test::is_consistent_container(kesto)) << c.name;
        EXPECT_EQ(kesto, test::container_of(c.members)) << c.name;
    }
}

TEST_F(Build, CountAlwaysMatchesTheDirectory) {
    files({{"A.TXT", "abc"}, {"B.DAT", "hello"}});
    const std::vector<Member> both{{"A.TXT", "abc"}, {"B.DAT", "hello"}};
    struct Case { const char* name; std::string list; std::vector<Member> members; std::string message; };
    const Case cases[] = {
        {"missing_name", "3 A.TXT NOPE.TXT B.DAT", both, said({"NOPE.TXT: not found"})},
        {"fewer_names", "5 A.TXT B.DAT", both, said({"LIST.TXT: ends after 2 of its 5 names"})},
        {"largest_count", "65535 A.TXT B.DAT", both, said({"LIST.TXT: ends after 2 of its 65535 names"})},
        {"empty_list_of_names", "2", {}, said({"LIST.TXT: ends after 0 of its 2 names"})},
        {"passed_over_then_ends", "3 NOPE.TXT A.TXT", {both[0]},
         said({"NOPE.TXT: not found", "LIST.TXT: ends after 2 of its 3 names"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kesto = build(c.list, c.message);
        EXPECT_TRUE(test::is_consistent_container(kesto)) << c.name;
        EXPECT_EQ(test::members_of(kesto), c.members) << c.name;
    }
}

// The count governs what is packed. What the list holds after its counted
// names is read to the list's end (or its 0x1A) and said, never packed nor
// even looked up; white space is no name, however the list ends its lines.
TEST_F(Build, NamesAfterTheCountAreSaidNotPacked) {
    files({{"A.TXT", "abc"}, {"B.DAT", "hello"}, {"E.TXT", ""}});
    const std::vector<Member> a{{"A.TXT", "abc"}};
    const std::string one_after = said({"L1: 1 name after its count of 1, not packed"});
    struct Case { const char* name; std::string list; std::vector<Member> members; std::string message; };
    const Case cases[] = {
        {"two_after", "1\nA.TXT\nB.DAT\nE.TXT\n", a, said({"L1: 2 names after its count of 1, not packed"})},
        {"one_after", "1 A.TXT B.DAT", a, one_after},
        {"all_after_a_count_of_zero", "0\nA.TXT\nB.DAT\n", {}, said({"L1: 2 names after its count of 0, not packed"})},
        // Not "not found": a name after the count is never opened.
        {"never_looked_up", "1 A.TXT NOPE.TXT", a, one_after},
        {"long_word_is_a_name", "1 A.TXT " + std::string(80, 'L'), a, one_after},
        {"passed_over_name_is_counted", "2 NOPE.TXT A.TXT B.DAT", a,
         said({"NOPE.TXT: not found", "L1: 1 name after its count of 2, not packed"})},
        {"white_space_after", "1\nA.TXT\n \t\n\v\f\n\n", a, ""},
        {"cr_lf_blank_lines_after", "1\r\nA.TXT\r\n\r\n\r\n", a, ""},
        {"cr_lf_name_after", "1\r\nA.TXT\r\nB.DAT\r\n", a, one_after},
        {"lone_cr_after", "1\r\nA.TXT\r\n\r", a, ""},
        {"eof_mark_after_the_names", "1\nA.TXT\n\x1A" "B.DAT\nE.TXT\n", a, ""},
        {"name_then_eof_mark", "1 A.TXT B.DAT\x1A" "E.TXT X", a, one_after},
        {"eof_mark_after_the_count", "0\x1A A.TXT", {}, ""},
        {"count_alone", "0", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / "L1", c.list);
        const std::string kesto = build_from("L1", c.message);
        EXPECT_EQ(kesto, test::container_of(c.members)) << c.name;
    }
}

// A listed name that a break refuses (with a ".." component, of the tool's
// own hidden form) or writes elsewhere (with a drive or a root, taken off)
// is packed as listed, since the format holds any name, and said as a note:
// everything asked was done, so the status stays 0. A break of the
// container then does what the note says.
TEST(UnsafeNames, PackedAsListedAndSaid) {
    struct Case { const char* why; std::string name; std::string bytes; std::string note; std::string break_says; const char* written; };
    const std::string refused = "packed; a break refuses this name ";
    const Case cases[] = {
        {"a parent component", "../P.TXT", "above", refused + "(unsafe name)", "unsafe name", nullptr},
        {"a parent component, DOS style", "..\\P.TXT", "above", refused + "(unsafe name)", "unsafe name", nullptr},
        {"a parent component inside", "SUB/../A.TXT", "abc", refused + "(unsafe name)", "unsafe name", nullptr},
        {"the hidden form", ".dazivari-1", "hidden", refused + "(reserved name)", "reserved name", nullptr},
        {"a drive", "C:D.TXT", "on a drive", "packed; a break writes it as D.TXT (drive removed)", "written as D.TXT (drive removed)", "D.TXT"},
        // Read, never written: a file of /proc, its length there 0; the
        // break finds no directory proc beneath it, and says only that.
        {"absolute", "/proc/uptime", "", "packed; a break writes it as proc/uptime (root removed)", "no such directory", nullptr},
        {"absolute, DOS style", "\\proc\\uptime", "", "packed; a break writes it as proc/uptime (root removed)",
         "no such directory", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // On Windows a drive is a drive: C:D.TXT is D.TXT in drive C's own
        // working directory, not a file of this one.
        if (test::under_emulator() && c.name == "C:D.TXT") continue;
        const test::TempDir outer;
        const auto work = outer / "work";
        test::fs::create_directories(work / "SUB");
        test::write_file(outer / "P.TXT", "above");
        test::write_file(work / "A.TXT", "abc");
        test::write_file(work / "B.DAT", "hello");
        test::write_file(work / "C:D.TXT", "on a drive");
        test::write_file(work / ".dazivari-1", "hidden");
        test::write_file(work / "L", "3 A.TXT " + c.name + " B.DAT");
        const std::string note = c.name + ": " + c.note;
        test::expect_run(test::run_dazivari(work, {"-BUILD", "C.KST", "L"}), 0, said({note}));
        const std::string kesto = test::read_file(work / "C.KST");
        EXPECT_EQ(kesto, test::container_of({{"A.TXT", "abc"}, {c.name, c.bytes}, {"B.DAT", "hello"}}));
        // Beside a name passed over, the note is still said, and the status is that of the failure.
        test::write_file(work / "L", "2 " + c.name + " NOPE.TXT");
        test::expect_run(test::run_dazivari(work, {"-BUILD", "C2.KST", "L"}), 1, said({note, "NOPE.TXT: not found"}));
        EXPECT_EQ(test::read_file(work / "C2.KST"), test::container_of({{c.name, c.bytes}}));
        // What the note promised.
        test::fs::create_directory(work / "OUT");
        test::expect_run(test::run_dazivari(work / "OUT", {"-BREAK", "../C.KST"}), c.written ? 0 : 1,
                         said({c.name + ": " + c.break_says}));
        std::vector<std::string> out{"A.TXT", "B.DAT"};
        if (c.written) out.push_back(c.written);
        std::sort(out.begin(), out.end());
        EXPECT_EQ(test::listing(work / "OUT"), out);
        if (c.written) {
            EXPECT_EQ(test::read_file(work / "OUT" / c.written), c.bytes);
        }
        EXPECT_EQ(test::listing(outer.path()), (std::vector<std::string>{"P.TXT", "work"}));
    }
}

TEST_F(Build, MoreFilesThanDescriptorsStillAllCopied) {
    // With few descriptors most files are opened again for their bytes.
    std::vector<Member> members;
    std::string list = "60\n";
    for (int i = 0; i < 60; ++i) {
        members.push_back({std::to_string(i) + ".F", test::pattern_bytes(static_cast<std::size_t>(i * 37), static_cast<unsigned>(i))});
        list += members.back().name + "\n";
    }
    files(members);
    test::write_file(dir / "LIST.TXT", list);
    const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, [] {
        const struct rlimit low{48, 48};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(members));
}

TEST_F(Build, ExistingContainerIsReplaced) {
    files({{"A.TXT", "abc"}});
    test::write_file(dir / "C.KST", std::string(5000, 'x'));
    EXPECT_EQ(build("1 A.TXT"), test::container_of({{"A.TXT", "abc"}}));
}

TEST_F(Build, CountWithLettersGivesOneReading) {
    files({{"abc", "first"}, {"B.DAT", "hello"}});
    const std::string kesto = build("2abc B.DAT");
    EXPECT_TRUE(test::is_consistent_container(kesto));
    EXPECT_EQ(test::members_of(kesto), (std::vector<Member>{{"abc", "first"}, {"B.DAT", "hello"}}));
}

TEST_F(Build, LongWordIsPassedOverWhole) {
    // The cut-down name exists, and the tail of the word exists too: neither is packed.
    files({{"ABCDEFGHI.TX", "wrong file"}, {"T", "tail"}, {"B.DAT", "hello"}});
    const std::string kesto = build("2 ABCDEFGHI.TXT B.DAT", said({"ABCDEFGHI.TXT: longer than 12 bytes"}));
    EXPECT_EQ(kesto, test::container_of({{"B.DAT", "hello"}}));
    // A word of any length is shown by its first 64 bytes.
    const std::string first64 = std::string(30, 'L') + "\x1b\x7f\xC3\xA9" + std::string(30, 'M');
    const std::string shown = std::string(30, 'L') + "????" + std::string(30, 'M');
    EXPECT_EQ(build("3 " + first64 + " " + first64 + "X\x01" + " B.DAT",
                    said({shown + ": longer than 12 bytes", shown + "...: longer than 12 bytes"})),
              test::container_of({{"B.DAT", "hello"}}));
}

TEST_F(Build, ContainerNeverPacksItself) {
    files({{"A.TXT", "abc"}});
    test::write_file(dir / "C.KST", "old");
    EXPECT_EQ(build("3 C.KST ./C.KST A.TXT", said({"C.KST: is the container", "./C.KST: is the container"})),
              test::container_of({{"A.TXT", "abc"}}));
    // The container as its own list: nothing is done.
    test::write_file(dir / "C.KST", "1 A.TXT");
    test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "./C.KST"}), test::kFailed,
                     said({"./C.KST: is the container"}));
    EXPECT_EQ(test::read_file(dir / "C.KST"), "1 A.TXT");
}

// Names are looked up from the current directory. Where the list lies in
// another, the first name not found says so, once.
TEST_F(Build, AListElsewhereSaysWhereNamesAreLookedUp) {
    const std::string hint = " (names are looked up from the current directory, not from the list's)";
    test::fs::create_directories(dir / "SUB" / "DEEP");
    test::fs::create_directory_symlink("SUB", dir / "LINK");
    files({{"A.TXT", "abc"}, {"SUB/A.TXT", "in sub"}});
    for (const char* where : {"L", "SUB/L", "SUB/DEEP/L"}) test::write_file(dir / where, "3 A.TXT B.TXT C.TXT");
    test::write_file(dir / "SUB" / "FOUND.LST", "1 A.TXT");
    struct Row {
        std::string cwd, list, said;
    };
    const std::string elsewhere = said({"B.TXT: not found" + hint, "C.TXT: not found"});
    const std::string here = said({"B.TXT: not found", "C.TXT: not found"});
    const Row rows[] = {
        {".", "SUB/L", elsewhere},
        {"SUB/DEEP", "../L", elsewhere},
        {"SUB", "../L", elsewhere},
        {".", "LINK/../L", here},  // the link's target's parent is the top: here
        {".", "L", here},
        {".", "./L", here},
        {"SUB", "../SUB/L", here},
        {"SUB", (dir / "SUB" / "L").string(), here},
        {".", "LINK/L", elsewhere},
        // Every name found: nothing to say.
        {".", "SUB/FOUND.LST", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("in " + row.cwd + ", " + row.list);
        const auto cwd = dir / row.cwd;
        test::write_file(cwd / "A.TXT", test::read_file(dir / "A.TXT"));
        test::expect_run(test::run_dazivari(cwd, {"-BUILD", "C.KST", row.list}), row.said);
        test::fs::remove(cwd / "C.KST");
    }
}

TEST_F(Build, FilesBeyondThirtyTwoBitFieldsArePassedOver) {
    files({{"A.TXT", "0123456789"}, {"B.DAT", "hello"}});
    // Sparse: they take no disk, and a file passed over is never read.
    test::write_file(dir / "HUGE.BIN", "");
    test::fs::resize_file(dir / "HUGE.BIN", std::uint64_t{1} << 32);
    test::write_file(dir / "EDGE.BIN", "");
    test::fs::resize_file(dir / "EDGE.BIN", (std::uint64_t{1} << 32) - 5);  // fits alone, not after A.TXT
    const std::string kesto = build("4 HUGE.BIN A.TXT EDGE.BIN B.DAT", said({"HUGE.BIN: too large for the container",
                                                                           "EDGE.BIN: too large for the container"}));
    EXPECT_EQ(kesto, test::container_of({{"A.TXT", "0123456789"}, {"B.DAT", "hello"}}));
}

// A list with a mark is read as the text it marks, whichever shell made
// it: each name packs the file of that name and is stored in code page
// 437, as on DOS; a name with a letter the page lacks is said as written.
TEST_F(Build, ListsFromEveryShell) {
    files({{"CAF\xC3\x89.TXT", "cafe"}, {"A.TXT", "abc"}});
    const std::vector<Member> both{{"CAF\x90.TXT", "cafe"}, {"A.TXT", "abc"}};
    struct Case { const char* name; std::string list; std::vector<Member> members; std::string message = ""; };
    const Case cases[] = {
        // What PowerShell 5.1 writes for `& { 2; 'CAFÉ.TXT'; 'A.TXT' } > L`.
        {"powershell_utf16le", test::utf16(u"2\r\nCAF\u00C9.TXT\r\nA.TXT\r\n", true), both},
        {"utf16be_lone_lf", test::utf16(u"2\nCAF\u00C9.TXT\nA.TXT\n", false), both},
        {"utf8_mark_crlf", "\xEF\xBB\xBF" "2\r\nCAF\xC3\x89.TXT\r\nA.TXT\r\n", both},
        {"letter_the_page_lacks", "\xEF\xBB\xBF" "2 \xC5\x81.TXT A.TXT", {both[1]},
         said({"\xC5\x81.TXT: has letters the container cannot store"})},
        {"unpaired_surrogate", test::utf16(u"2 \xD800.TXT A.TXT", true), {both[1]},
         said({"\xEF\xBF\xBD.TXT: has letters the container cannot store"})},
        {"odd_trailing_byte", test::utf16(u"2 A.TXT ", true) + "X", {both[1]},
         said({"\xEF\xBF\xBD: has letters the container cannot store"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / "L1", c.list);
        EXPECT_EQ(build_from("L1", c.message), test::container_of(c.members)) << c.name;
    }
}

// The names after the count are counted only so far: a list that never
// ends (a bounded stand-in here, fed through a FIFO by a child) stops being
// read, and the build ends. Without the bound it reads every byte fed.
TEST_F(Build, ListThatNeverEndsIsReadOnlySoFar) {
    SKIP_UNDER_EMULATOR("a FIFO as the list");
    files({{"A.TXT", "abc"}});
    // What the feeder may write before the list is closed: the bound, and
    // what a block read and the pipe hold besides.
    struct Case { const char* name; std::string repeated; std::string message; std::size_t fed_at_most; };
    const Case cases[] = {
        {"names", "X\n", said({"L1: more than 65535 names after its count of 1, not packed"}), 512 * 1024},
        {"one_word", "XXXXXXXX", said({"L1: more than 1048576 bytes after its count of 1, not packed"}), 2 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fifo = dir / "L1";
        test::fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t feeder = ::fork();
        if (feeder == 0) {
            std::signal(SIGPIPE, SIG_IGN);
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            std::string block = "1\nA.TXT\n";
            while (block.size() < 65536) block += c.repeated;
            // 64 MiB at most: the build stops reading long before.
            std::size_t fed = 0;
            for (int i = 0; i < 1024; ++i) {
                const ssize_t wrote = ::write(fd, block.data(), block.size());
                if (wrote < 0) ::_exit(errno != EPIPE ? 2 : fed > c.fed_at_most ? 3 : 0);
                fed += static_cast<std::size_t>(wrote);
            }
            ::_exit(1);
        }
        build_from("L1", c.message);
        int status = 0;
        ASSERT_EQ(::waitpid(feeder, &status, 0), feeder);
        // The feeder found the list closed early, with little of it read.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.TXT", "abc"}}));
    }
}

}  // namespace
