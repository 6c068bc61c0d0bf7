// Listing containers, end to end.
#include <gtest/gtest.h>

#include "run_support.hpp"

namespace {

using test::Member;

class List : public testing::Test {
protected:
    // Lists `kesto`, written as C.KST, in the C locale unless `ctype` says
    // another; gives what follows the banner.
    std::string list(const std::string& kesto, int status = 0, const std::string& ctype = "C") {
        test::write_file(dir / "C.KST", kesto);
        const auto run = test::run_dazivari(dir.path(), {"-LIST", "C.KST"}, [&] {
            ::unsetenv("LC_ALL");
            ::unsetenv("LANG");
            ::setenv("LC_CTYPE", ctype.c_str(), 1);
        });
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
    // Offsets count from the start of the member data, not of the file: B.DAT stands at 3 because
    // the 3 bytes of A.TXT come first, and 3 + 5 gives the 8 in the total.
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
              "\\xe9T\\xe9.TXT          1           1\n"  // wider than the column
              "ABCDEFGH.TXT          1           2\n"
              "3 entries, 3 bytes\n" + test::said({"?[2J?X: name holds control bytes"}));
}

// Bytes 0x80-0xFF are letters of code page 437: shown as such in UTF-8
// where the locale's codeset is UTF-8, as escapes elsewhere. The variables
// count in the C library's order, the first set and not empty deciding.
TEST_F(List, HighBytesInTheTerminalsForm) {
    SKIP_UNDER_EMULATOR("the console's code page decides on Windows (OemNames has it)");
    const std::string kesto = test::container_of({{"CAF\x82.TXT", "a"}, {"\x9E", "b"}});
    const std::string letters = kHeading + "CAF\xC3\xA9.TXT              1           0\n"
                                           "\xE2\x82\xA7                     1           1\n2 entries, 2 bytes\n";
    const std::string escapes = kHeading + "CAF\\x82.TXT           1           0\n"
                                           "\\x9e                  1           1\n2 entries, 2 bytes\n";
    struct Case { const char* all; const char* ctype; const char* lang; bool utf8; };
    const Case cases[] = {
        {nullptr, "C.UTF-8", nullptr, true},
        {nullptr, "en_US.utf8", nullptr, true},
        {nullptr, "de_DE.UTF-8@euro", nullptr, true},
        {nullptr, nullptr, "fr_FR.UTF-8", true},
        {"", "", "C.UTF-8", true},                   // empty is not set
        {"C", "C.UTF-8", "C.UTF-8", false},          // LC_ALL first
        {nullptr, "POSIX", "C.UTF-8", false},        // then LC_CTYPE
        {nullptr, "de_DE.ISO-8859-1", nullptr, false},
        {nullptr, "UTF-8", nullptr, false},          // no codeset part
        {nullptr, nullptr, nullptr, false},          // none: the C locale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.ctype ? c.ctype : "-") + " " + (c.lang ? c.lang : "-"));
        test::write_file(dir / "C.KST", kesto);
        const auto run = test::run_dazivari(dir.path(), {"-LIST", "C.KST"}, [&] {
            const auto set = [](const char* name, const char* value) {
                if (value) ::setenv(name, value, 1); else ::unsetenv(name);
            };
            set("LC_ALL", c.all);
            set("LC_CTYPE", c.ctype);
            set("LANG", c.lang);
        });
        test::expect_run(run, 0, c.utf8 ? letters : escapes);
    }
    // What a break writes stays the stored bytes, whatever the terminal.
    test::TempDir out;
    test::expect_run(test::run_dazivari(out.path(), {"-BREAK", (dir / "C.KST").string()}, [] { ::setenv("LC_ALL", "C.UTF-8", 1); }), "");
    EXPECT_EQ(test::listing(out.path()), (std::vector<std::string>{"CAF\x82.TXT", "\x9E"}));
}

TEST_F(List, MarksWhatABreakWouldPassOver) {
    EXPECT_EQ(list(test::raw_container(7, {{"../UP", 0, 1}, {"", 1, 1}, {"C:X", 2, 1}, {"SUB\\", 3, 1}, {".dazivari-1", 0, 1},
                                           {"\\A\x7F", 0, 1}, {"OK", 0, 4}}, "abcd"), 1),
              kHeading +
              "../UP                 1           0  (unsafe name: passed over)\n"
              "                      1           1  (empty name: passed over)\n"
              "C:X                   1           2  (written as X)\n"
              "SUB\\                  1           3  (empty name: passed over)\n"
              ".dazivari-1           1           0  (reserved name: passed over)\n"
              "\\A?                   1           0  (written as A?)\n"
              "OK                    4           0\n"
              "7 entries, 10 bytes\n"
              // Said by name alone: a -BREAK would say the same.
              "\n../UP: unsafe name\n: empty name\nC:X: written as X (drive removed)\nSUB\\: empty name\n"
              ".dazivari-1: reserved name\n\\A?: written as A? (root removed)\n\\A?: name holds control bytes\n");
}

TEST_F(List, ManyEntries) {
    std::vector<Member> members;
    for (int i = 0; i < 3277; ++i) members.push_back({std::to_string(i) + ".M", "x"});
    const std::string out = list(test::container_of(members));
    // One heading, 3277 rows and one total line make 3279, so a lost row or an added message
    // changes the count.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3279);
    // With one byte to a member, the last one's offset equals its index, 3276.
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
    // Offset 1000 lies past the empty data, but a size of 0 needs no bytes there, so the status
    // stays 0.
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
        // Beneath the working directory once the root is off; the build,
        // from a list that lies above, says where names are looked up.
        {"\\proc\\X.TXT", nullptr, nullptr,
         "not found (names are looked up from the current directory, not from the list's)", "no such directory"},
        {"\\SUB\\X.TXT", nullptr, "SUB/X.TXT", "no such directory", "written as SUB/X.TXT (root removed)"},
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
        const bool moved = std::string_view(c.break_says).starts_with("written as");
        test::expect_run(test::run_dazivari(work, {"-BREAK", "../C.KST"}), *c.break_says && !moved ? 1 : 0,
                         said(c.stored, c.break_says));
        std::vector<std::string> written;
        for (const auto& e : test::fs::recursive_directory_iterator(outer.path()))
            if (e.is_regular_file() && test::read_file(e.path()) == "member") written.push_back(e.path().lexically_relative(work));
        EXPECT_EQ(written, c.extracted_to ? std::vector<std::string>{c.extracted_to} : std::vector<std::string>{}) << c.stored;
    }
}

}  // namespace

namespace {

// With a list named, -LIST writes the container's list there, the count
// then each stored name, CR LF, in member order, and prints nothing else:
// breaking the container and building from that list gives it back byte
// for byte, duplicates, an empty member, a name with a high byte and a name
// the break refuses included (that one said, as a listing says it).
TEST(ListFile, BreakThenBuildFromItGivesTheContainerBack) {
    SKIP_UNDER_EMULATOR("a name with a high byte, which Windows reads in the OEM code page");
    test::TempDir outer;
    const auto work = outer / "work";
    test::fs::create_directory(work);
    test::write_file(outer / "UP.TXT", "above");
    const std::vector<Member> members{{"A.TXT", "abc"}, {"E.TXT", ""}, {"A.TXT", "abc"}, {"../UP.TXT", "above"},
                                      {"CAF\x90.TXT", "cafe"}, {"B.DAT", "hello"}};
    const std::string kesto = test::container_of(members);
    test::write_file(work / "C.KST", kesto);
    test::write_file(work / "C.LST", "an old list, replaced");

    test::expect_run(test::run_dazivari(work, {"-LIST", "C.KST", "C.LST"}), test::said({"../UP.TXT: unsafe name"}));
    EXPECT_EQ(test::read_file(work / "C.LST"),
              "6\r\nA.TXT\r\nE.TXT\r\nA.TXT\r\n../UP.TXT\r\nCAF\x90.TXT\r\nB.DAT\r\n");
    EXPECT_EQ(test::listing(work), (std::vector<std::string>{"C.KST", "C.LST"}));

    test::expect_run(test::run_dazivari(work, {"-BREAK", "C.KST"}), test::said({"../UP.TXT: unsafe name"}));
    test::fs::remove(work / "C.KST");
    test::expect_run(test::run_dazivari(work, {"-BUILD", "C.KST", "C.LST"}),
                     0, test::said({"../UP.TXT: packed; a break refuses this name (unsafe name)"}));
    EXPECT_EQ(test::read_file(work / "C.KST"), kesto);
}

// Names no list can carry are said and left out, and the count is of the
// names written; a directory cut short gives no list at all.
TEST(ListFile, WhatNoListCanCarry) {
    SKIP_UNDER_EMULATOR("control bytes in names, unsafe on Windows");
    test::TempDir dir;
    test::write_file(dir / "C.KST", test::raw_container(4, {{"A B", 0, 1}, {"", 0, 1}, {"C\x1A" "D", 0, 1}, {"OK", 0, 1}}, "x"));
    test::expect_run(test::run_dazivari(dir.path(), {"-LIST", "C.KST", "L"}),
                     test::said({": empty name", "C?D: name holds control bytes",
                                 "A B: not listed (a list file cannot carry its white space or control bytes)",
                                 "C?D: not listed (a list file cannot carry its white space or control bytes)"}));
    EXPECT_EQ(test::read_file(dir / "L"), "1\r\nOK\r\n");

    test::write_file(dir / "C.KST", test::container_of({{"A", "1"}, {"B", "2"}}).substr(0, test::data_start(1)));
    test::expect_run(test::run_dazivari(dir.path(), {"-LIST", "C.KST", "L"}),
                     test::said({"A: cut short, 0 of 1 bytes", "C.KST: directory cut short after 1 of 2 entries", "L: kept its old bytes"}) + test::kReadError);
    EXPECT_EQ(test::read_file(dir / "L"), "1\r\nOK\r\n");
}

// The list takes the place a build's container would, with the same
// refusals, and never the container's own: nothing changes on disk.
TEST(ListFile, RefusedDestinations) {
    test::TempDir dir;
    const std::string kesto = test::container_of({{"A.TXT", "abc"}});
    test::write_file(dir / "C.KST", kesto);
    test::fs::create_directory(dir / "SUB");
    const bool links = !test::under_emulator();
    if (links) test::fs::create_symlink("C.KST", dir / "LNK");
    struct Row { const char* list; const char* said; };
    const Row rows[] = {
        {"C.KST", "C.KST: is the container"},
        {"LNK", "LNK: is the container"},
        {"NO/L", "NO/L: no such directory"},
        {"SUB", "SUB: not a regular file"},
    };
    const auto before = test::listing(dir.path());
    for (const Row& r : rows) {
        if (!links && std::string_view(r.list) == "LNK") continue;  // wine makes no links
        test::expect_run(test::run_dazivari(dir.path(), {"-LIST", "C.KST", r.list}), 2, test::said({r.said}), r.list);
        EXPECT_EQ(test::read_file(dir / "C.KST"), kesto) << r.list;
        EXPECT_EQ(test::listing(dir.path()), before) << r.list;
    }
    test::expect_run(test::run_dazivari(dir.path(), {"-LIST", "NONE.KST", "L"}), 2, test::said({"NONE.KST: not found"}));
    EXPECT_EQ(test::listing(dir.path()), before);
}

}  // namespace
