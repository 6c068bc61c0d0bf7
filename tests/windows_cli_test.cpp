// What the Windows build must do as every build does, end to end, where
// Windows differs: bytes 0x80-0xFF of names are read in the OEM code page
// there (437 under wine) and are the file name's bytes elsewhere; names
// typed on the command line arrive whole; a directory that leads outside is
// never written in, however the system shows it.
#include <gtest/gtest.h>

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
    const auto listed = test::run_dazivari(target.path(), {"-LIST", (source / "C.KST").string()});
    EXPECT_EQ(listed.out, test::kBanner + "Name               Size      Offset\n?.TXT                 6           0\n"
                                          "1 entry, 6 bytes\n");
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
