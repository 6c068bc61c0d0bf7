// Building containers, end to end.
#include <gtest/gtest.h>

#include <sys/resource.h>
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
        {"count_zero", "0\nA.TXT\n", {}},
        {"empty_file_and_its_neighbour", "3 A.TXT E.TXT B.DAT", {{"A.TXT", "abc"}, {"E.TXT", ""}, {"B.DAT", "hello"}}},
        {"twelve_bytes", "1 ABCDEFGH.TXT", {{"ABCDEFGH.TXT", "twelve"}}},
        {"bytes_never_translated", "1 bin.dat", {{"bin.dat", binary}}},
        {"names_kept_byte_for_byte", "2 SUB/X.TXT \xE9T\xE9.TXT", {{"SUB/X.TXT", "in sub"}, {"\xE9T\xE9.TXT", "high"}}},
        {"listed_twice_stored_twice", "2 A.TXT A.TXT", {{"A.TXT", "abc"}, {"A.TXT", "abc"}}},
        {"names_beyond_count_unread", "1 A.TXT B.DAT", {{"A.TXT", "abc"}}},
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

TEST_F(Build, MoreFilesThanDescriptorsStillAllCopied) {
    // With few descriptors most files are opened again for their bytes.
    std::vector<Member> members;
    std::string list = "60\n";
    for (int i = 0; i < 60; ++i) {
        members.push_back({std::to_string(i) + ".F", test::pattern_bytes(static_cast<std::size_t>(i * 37), i)});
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
    test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "./C.KST"}), said({"./C.KST: is the container"}));
    EXPECT_EQ(test::read_file(dir / "C.KST"), "1 A.TXT");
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

}  // namespace
