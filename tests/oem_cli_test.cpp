// Bytes 0x80-0xFF of stored and listed names, end to end: on Windows they
// are read in the OEM code page (437 under wine) when they become file
// names; elsewhere the file name is the bytes. -LIST shows them alike.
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
// "É.KST" is built and listed under that name, whatever the ANSI code page.
TEST(OemNames, CommandLineNamesAreTakenWhole) {
    test::TempDir dir;
    const std::string name = "\xC3\x89\xE2\x82\xAC.KST";  // É€.KST: no single-byte code page has both
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.LST", "1 A.TXT");
    test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", name, "LIST.LST"}), "");
    EXPECT_EQ(test::read_file(dir / name), test::container_of({{"A.TXT", "abc"}}));
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "LIST.LST", name}));
}

}  // namespace
