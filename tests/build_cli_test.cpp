// Building containers, end to end.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include "run_support.hpp"

namespace {

using test::Member;

class Build : public testing::Test {
protected:
    // Runs a build of C.KST from LIST.TXT holding `list`; gives the container.
    std::string build(const std::string& list) {
        test::write_file(dir / "LIST.TXT", list);
        return build_from("LIST.TXT");
    }
    std::string build_from(const std::string& list_name) {
        const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", list_name});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, test::kBanner);
        EXPECT_EQ(run.err, "");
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
    struct Case { const char* name; std::string list; std::vector<Member> members; };
    const std::string binary("\r\n\x1A\0\xFF", 5);
    files({{"A.TXT", "abc"}, {"B.DAT", "hello"}, {"E.TXT", ""}, {"ABCDEFGH.TXT", "twelve"},
           {"bin.dat", binary}, {"\xE9T\xE9.TXT", "high"}});
    test::fs::create_directory(dir / "SUB");
    test::write_file(dir / "SUB" / "X.TXT", "in sub");
    ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0644), 0);
    const Case cases[] = {
        {"count_zero", "0\nA.TXT\n", {}},
        {"empty_file_and_its_neighbour", "3 A.TXT E.TXT B.DAT", {{"A.TXT", "abc"}, {"E.TXT", ""}, {"B.DAT", "hello"}}},
        {"twelve_characters", "1 ABCDEFGH.TXT", {{"ABCDEFGH.TXT", "twelve"}}},
        {"bytes_never_translated", "1 bin.dat", {{"bin.dat", binary}}},
        {"names_kept_byte_for_byte", "2 SUB/X.TXT \xE9T\xE9.TXT", {{"SUB/X.TXT", "in sub"}, {"\xE9T\xE9.TXT", "high"}}},
        {"listed_twice_stored_twice", "2 A.TXT A.TXT", {{"A.TXT", "abc"}, {"A.TXT", "abc"}}},
        {"names_beyond_count_unread", "1 A.TXT B.DAT", {{"A.TXT", "abc"}}},
        {"eof_mark_ends_list", "2 A.TXT\x1A B.DAT", {{"A.TXT", "abc"}}},
        {"lower_case_is_another_file", "2 a.txt A.TXT", {{"A.TXT", "abc"}}},
        {"directory_is_not_a_file", "2 SUB A.TXT", {{"A.TXT", "abc"}}},
        // Opening a FIFO to look at it must not wait for a writer.
        {"fifo_is_not_a_file", "2 PIPE A.TXT", {{"A.TXT", "abc"}}},
        // Cut at its NUL, the word would name A.TXT.
        {"word_holding_a_nul", std::string("2 A.TXT\0X B.DAT", 15), {{"B.DAT", "hello"}}},
    };
    for (const auto& c : cases) {
        const std::string kesto = build(c.list);
        EXPECT_TRUE(test::is_consistent_container(kesto)) << c.name;
        EXPECT_EQ(kesto, test::container_of(c.members)) << c.name;
    }
}

TEST_F(Build, CountAlwaysMatchesTheDirectory) {
    files({{"A.TXT", "abc"}, {"B.DAT", "hello"}});
    const std::vector<Member> both{{"A.TXT", "abc"}, {"B.DAT", "hello"}};
    struct Case { const char* name; std::string list; std::vector<Member> members; };
    for (const Case& c : {Case{"missing_name", "3 A.TXT NOPE.TXT B.DAT", both}, Case{"fewer_names", "5 A.TXT B.DAT", both},
                         Case{"minus_one", "-1 A.TXT B.DAT", both}, Case{"empty_list_of_names", "2", {}}}) {
        const std::string kesto = build(c.list);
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

TEST_F(Build, NoUsableListLeavesTheContainerAsItWas) {
    const std::string old = "an older container, kept";
    struct Case { const char* name; std::optional<std::string> list; };
    for (const Case& c : {Case{"missing_list", std::nullopt}, Case{"empty_list", ""},
                         Case{"no_count", "A.TXT\n"}, Case{"sign_only", "-\nA.TXT"}}) {
        test::fs::remove(dir / "LIST.TXT");
        if (c.list) test::write_file(dir / "LIST.TXT", *c.list);
        test::write_file(dir / "C.KST", old);
        build_from("LIST.TXT");
        EXPECT_EQ(test::read_file(dir / "C.KST"), old) << c.name;
    }
    // Not named at all.
    const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::read_file(dir / "C.KST"), old);
}

TEST_F(Build, MissingListLeavesANewContainerEmpty) {
    build_from("NOPE.LST");
    ASSERT_TRUE(test::fs::exists(dir / "C.KST"));
    EXPECT_EQ(test::fs::file_size(dir / "C.KST"), 0u);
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
    const std::string kesto = build("2 ABCDEFGHI.TXT B.DAT");
    EXPECT_EQ(kesto, test::container_of({{"B.DAT", "hello"}}));
}

TEST_F(Build, ContainerNeverPacksItself) {
    files({{"A.TXT", "abc"}});
    test::write_file(dir / "C.KST", "old");
    EXPECT_EQ(build("3 C.KST ./C.KST A.TXT"), test::container_of({{"A.TXT", "abc"}}));
    // The container as its own list: as if the list could not be opened.
    test::write_file(dir / "C.KST", "1 A.TXT");
    const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "./C.KST"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::read_file(dir / "C.KST"), "1 A.TXT");
}

TEST_F(Build, FilesBeyondThirtyTwoBitFieldsArePassedOver) {
    files({{"A.TXT", "0123456789"}, {"B.DAT", "hello"}});
    // Sparse: they take no disk, and a file passed over is never read.
    test::write_file(dir / "HUGE.BIN", "");
    test::fs::resize_file(dir / "HUGE.BIN", std::uint64_t{1} << 32);
    test::write_file(dir / "EDGE.BIN", "");
    test::fs::resize_file(dir / "EDGE.BIN", (std::uint64_t{1} << 32) - 5);  // fits alone, not after A.TXT
    const std::string kesto = build("4 HUGE.BIN A.TXT EDGE.BIN B.DAT");
    EXPECT_EQ(kesto, test::container_of({{"A.TXT", "0123456789"}, {"B.DAT", "hello"}}));
}

}  // namespace
