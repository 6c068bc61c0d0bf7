// Listing containers, end to end.
#include <gtest/gtest.h>

#include "run_support.hpp"

namespace {

using test::Member;

class List : public testing::Test {
protected:
    // Lists `kesto`, written as C.KST; gives what follows the banner.
    std::string list(const std::string& kesto, int status = 0) {
        test::write_file(dir / "C.KST", kesto);
        const auto run = test::run_dazivari(dir.path(), {"-LIST", "C.KST"});
        EXPECT_EQ(run.status, status);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.substr(0, test::kBanner.size()), test::kBanner);
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"C.KST"}));  // it writes no file
        return run.out.substr(std::min(run.out.size(), test::kBanner.size()));
    }
    test::TempDir dir;
};

const std::string kHeading = "Name               Size      Offset\n";

TEST_F(List, WorkedExampleLineByLine) {
    EXPECT_EQ(list(test::container_of({{"A.TXT", "abc"}, {"B.DAT", "hello"}})),
              kHeading +
              "A.TXT                 3           0\n"
              "B.DAT                 5           3\n"
              "2 entries, 8 bytes\n");
}

TEST_F(List, NamesAreShownSafely) {
    SKIP_UNDER_EMULATOR("this table's control bytes, which make a name unsafe on Windows (the Windows name table has them)");
    EXPECT_EQ(list(test::container_of({{"\x1b[2J\x07X", "a"}, {"\xE9T\xE9.TXT", "b"}, {"ABCDEFGH.TXT", "c"}})),
              kHeading +
              "?[2J?X                1           0\n"
              "?T?.TXT               1           1\n"
              "ABCDEFGH.TXT          1           2\n"
              "3 entries, 3 bytes\n");
}

TEST_F(List, MarksWhatABreakWouldPassOver) {
    EXPECT_EQ(list(test::raw_container(5, {{"../UP", 0, 1}, {"", 1, 1}, {"C:X", 2, 1}, {"SUB\\", 3, 1}, {"OK", 0, 4}}, "abcd"), 1),
              kHeading +
              "../UP                 1           0  (unsafe name: passed over)\n"
              "                      1           1  (empty name: passed over)\n"
              "C:X                   1           2  (unsafe name: passed over)\n"
              "SUB\\                  1           3  (empty name: passed over)\n"
              "OK                    4           0\n"
              "5 entries, 8 bytes\n"
              // Passed over by name alone: a -BREAK would say the same.
              "\n../UP: unsafe name\n: empty name\nC:X: unsafe name\nSUB\\: empty name\n");
}

TEST_F(List, ManyEntries) {
    std::vector<Member> members;
    for (int i = 0; i < 3277; ++i) members.push_back({std::to_string(i) + ".M", "x"});
    const std::string out = list(test::container_of(members));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3279);
    EXPECT_NE(out.find("\n3276.M                1        3276\n3277 entries, 3277 bytes\n"), std::string::npos);
}

TEST_F(List, ContainerThatEndsEarly) {
    const std::string full = test::container_of({{"A", "abc"}, {"B", "hello"}});
    EXPECT_EQ(list(full.substr(0, 5), test::kFailed), test::said({"C.KST: not a kesto file"}));
    // The signature, half a count: no directory to show.
    EXPECT_EQ(list(full.substr(0, 10), test::kFailed), test::said({"C.KST: header cut short"}) + test::kReadError);
    EXPECT_EQ(list(full.substr(0, test::data_start(1) + 5), test::kFailed),
              kHeading + "A                     3           0  (beyond the end of the file)\n1 entry, 3 bytes\n" +
                  test::said({"A: cut short, 0 of 3 bytes", "C.KST: directory cut short after 1 of 2 entries"}) +
                  test::kReadError);
    EXPECT_EQ(list(full.substr(0, full.size() - 1), test::kFailed),
              kHeading + "A                     3           0\nB                     5           3  (beyond the end of the file)\n"
              "2 entries, 8 bytes\n" + test::said({"B: cut short, 4 of 5 bytes"}) + test::kReadError);
}

TEST_F(List, EmptyMemberBeyondTheEndLacksNoBytes) {
    EXPECT_EQ(list(test::raw_container(1, {{"E", 1000, 0}}, "")),
              kHeading + "E                     0        1000\n1 entry, 0 bytes\n");
}

TEST_F(List, MissingContainerIsSaid) {
    test::expect_run(test::run_dazivari(dir.path(), {"-LIST", "NONE.KST"}), test::kFailed, test::said({"NONE.KST: not found"}));
    EXPECT_TRUE(test::listing(dir.path()).empty());
}

// "\" separates directories, as on DOS, in listed names and member names;
// the name stored is the name listed.
TEST(Backslash, BothOperationsReadItAsADirectorySeparator) {
    struct Case {
        const char* stored;
        const char* packed_from;   // what the build packs, from its directory; null: nothing
        const char* extracted_to;  // where the break writes; null: passed over
        const char* build_says = "";  // what the build says of the name
        const char* break_says = "";  // why the break passed the member over
    };
    const Case cases[] = {
        {"SUB\\X.TXT", "SUB/X.TXT", "SUB/X.TXT"},
        {"SUB\\DEEP/Y", "SUB/DEEP/Y", "SUB/DEEP/Y"},
        {"NODIR\\X.TXT", nullptr, nullptr, "no such directory", "no such directory"},
        // The user's own list may name a file above, and it is packed; a break refuses it.
        {"..\\X.TXT", "../X.TXT", nullptr, "packed; a break refuses this name (unsafe name)", "unsafe name"},
        // The list lies above: the build says where names are looked up.
        {"\\proc\\X.TXT", nullptr, nullptr,
         "not found (names are looked up from the current directory, not from the list's)", "unsafe name"},
    };
    const auto said = [](const char* name, const char* reason) {
        return *reason ? test::said({std::string(name) + ": " + reason}) : std::string();
    };
    for (const auto& c : cases) {
        test::TempDir outer;
        const auto work = outer / "work";
        test::fs::create_directories(work / "SUB" / "DEEP");
        test::write_file(work / "SUB" / "X.TXT", "in sub");
        test::write_file(work / "SUB" / "DEEP" / "Y", "deeper");
        test::write_file(outer / "X.TXT", "above");
        test::write_file(outer / "LIST", std::string("1 ") + c.stored);
        SCOPED_TRACE(c.stored);
        // A note says what was done: the status stays 0.
        const bool note = std::string_view(c.build_says).starts_with("packed;");
        test::expect_run(test::run_dazivari(work, {"-BUILD", "../C.KST", "../LIST"}), *c.build_says && !note ? 1 : 0,
                         said(c.stored, c.build_says));
        const std::vector<Member> packed = c.packed_from ? std::vector<Member>{{c.stored, test::read_file(work / c.packed_from)}}
                                                         : std::vector<Member>{};
        EXPECT_EQ(test::read_file(outer / "C.KST"), test::container_of(packed)) << c.stored;

        // Broken in an empty directory that has SUB and SUB/DEEP but no NODIR.
        test::fs::remove_all(work);
        test::fs::create_directories(work / "SUB" / "DEEP");
        test::write_file(outer / "C.KST", test::container_of({{c.stored, "member"}}));
        test::expect_run(test::run_dazivari(work, {"-BREAK", "../C.KST"}), said(c.stored, c.break_says));
        std::vector<std::string> written;
        for (const auto& e : test::fs::recursive_directory_iterator(outer.path()))
            if (e.is_regular_file() && test::read_file(e.path()) == "member") written.push_back(e.path().lexically_relative(work));
        EXPECT_EQ(written, c.extracted_to ? std::vector<std::string>{c.extracted_to} : std::vector<std::string>{}) << c.stored;
    }
}

}  // namespace
