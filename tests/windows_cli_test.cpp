// What the Windows build must do as every build does, end to end, where
// Windows differs: bytes 0x80-0xFF of names are read in the OEM code page
// there (437 under wine) and are the file name's bytes elsewhere, and are
// listed in the console's code page; names Windows reserves are said as
// such there and written elsewhere; names typed on the command line arrive
// whole; a directory that leads outside is never written in, however the
// system shows it.
#include <gtest/gtest.h>

#include <algorithm>

#include "run_support.hpp"

namespace {

// "Ä.TXT" stored as DOS stored it, in code page 437, and the file it names.
const std::string kStored = "\x8E.TXT";
const std::string kFile = test::under_emulator() ? "\xC3\x84.TXT" : kStored;  // wine keeps UTF-8 names on disk

TEST(OemNames, BuildAndBreakReadHighBytesInTheOemCodePage) {
    test::TempDir source, target;
    test::write_file(source / kFile, "umlaut");
    test::write_file(source / "LIST.LST", "1\r\n" + kStored + "\r\n");
    test::expect_run(test::run_dazivari(source.path(), {"-BUILD", "C.KST", "LIST.LST"}), "");
    // Stored as listed, byte for byte.
    EXPECT_EQ(test::read_file(source / "C.KST"), test::container_of({{kStored, "umlaut"}}));
    test::expect_run(test::run_dazivari(target.path(), {"-BREAK", (source / "C.KST").string()}), "");
    EXPECT_EQ(test::listing(target.path()), (std::vector<std::string>{kFile}));
    EXPECT_EQ(test::read_file(target / kFile), "umlaut");
    // Listed in the console's code page on Windows (437 under wine: the
    // stored byte), in UTF-8 in a UTF-8 locale elsewhere.
    const auto listed = test::run_dazivari(target.path(), {"-LIST", (source / "C.KST").string()},
                                           [] { ::setenv("LC_ALL", "C.UTF-8", 1); });
    const std::string shown = test::under_emulator() ? kStored : "\xC3\x84.TXT";
    EXPECT_EQ(listed.out, test::kBanner + "Name               Size      Offset\n" + shown + "                 6           0\n"
                                          "1 entry, 6 bytes\n");
}

// Names Windows cannot hold as files of their own are passed over there, by
// name and why, the rest of the container written; a POSIX system writes
// them (what the manual tells Windows users to do).
TEST(ReservedNames, SaidOnWindowsAndWrittenElsewhere) {
    const std::vector<std::string> reserved{"CON", "AUX.TXT", "nul", "COM1", "LPT1.DAT", "CONIN$", "conout$.x",
                                            "A.TXT.", "B.TXT ", "AB:C", "A<B", "A>B", "A\"B", "A|B", "A?", "A*",
                                            "SUB\\PRN", "c:\\AUX"};
    std::vector<test::Member> members{{"FIRST.TXT", "first"}};
    for (const auto& name : reserved) members.push_back({name, "member " + name});
    members.push_back({"A\x01" "B", "control"});
    members.push_back({"LAST.TXT", "last"});
    test::TempDir dir;
    test::fs::create_directory(dir / "SUB");
    test::write_file(dir / "C.KST", test::container_of(members));
    const auto run = test::run_dazivari(dir.path(), {"-BREAK", "C.KST"});
    EXPECT_EQ(test::read_file(dir / "FIRST.TXT"), "first");
    EXPECT_EQ(test::read_file(dir / "LAST.TXT"), "last");
    if (test::under_emulator()) {
        std::vector<std::string> lines;
        for (const auto& name : reserved) lines.push_back(name + ": a name Windows reserves");
        lines.push_back("A?B: name holds control bytes, which Windows refuses");
        test::expect_run(run, 1, test::said(lines));
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"C.KST", "FIRST.TXT", "LAST.TXT", "SUB"}));
        EXPECT_TRUE(test::fs::is_empty(dir / "SUB"));
        return;
    }
    test::expect_run(run, 0, test::said({"c:\\AUX: written as AUX (drive and root removed)", "A?B: name holds control bytes"}));
    for (const auto& name : reserved) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.starts_with("c:/")) path = path.substr(3);
        EXPECT_EQ(test::read_file(dir / path), "member " + name) << name;
    }
}

// A name typed on the command line reaches the system whole: the container
// "ÉΩ.KST" is built and listed under that name, whatever the ANSI code page.
TEST(OemNames, CommandLineNamesAreTakenWhole) {
    test::TempDir dir;
    const std::string name = "\xC3\x89\xCE\xA9.KST";  // ÉΩ.KST: no ANSI code page has both
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.LST", "1 A.TXT");
    test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", name, "LIST.LST"}), "");
    EXPECT_EQ(test::read_file(dir / name), test::container_of({{"A.TXT", "abc"}}));
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.LST", name}));
}

// A directory link planted in the work directory that leads outside: wine
// shows it as a plain directory, which only its full path gives away.
TEST(Beneath, ADirectoryLeadingOutsideIsNeverWrittenIn) {
    test::TempDir outer;
    const auto work = outer / "work";
    test::fs::create_directories(work);
    test::fs::create_directories(outer / "ELSE");
    test::fs::create_directory_symlink("../ELSE", work / "OUT");
    test::write_file(work / "C.KST", test::container_of({{"OUT\\X.TXT", "escaped"}, {"A.TXT", "a"}}));
    test::expect_run(test::run_dazivari(work, {"-BREAK", "C.KST"}), test::said({"OUT\\X.TXT: no such directory"}));
    EXPECT_TRUE(test::fs::is_empty(outer / "ELSE"));
    EXPECT_EQ(test::read_file(work / "A.TXT"), "a");
}

}  // namespace
