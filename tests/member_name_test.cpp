#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kesto/member_name.hpp"

namespace {

using namespace kesto;

TEST(MemberNames, VerdictDirectoryAndLeaf) {
    struct Case { const char* stored; NameVerdict verdict; const char* directory; const char* leaf; };
    constexpr auto safe = NameVerdict::safe;
    constexpr auto unsafe = NameVerdict::unsafe;
    constexpr auto empty = NameVerdict::empty;
    const Case cases[] = {
        {"A.TXT", safe, "", "A.TXT"},
        {"SUB/A.TXT", safe, "SUB", "A.TXT"},
        {"SUB\\A.TXT", safe, "SUB", "A.TXT"},  // a backslash separates, as on DOS
        {"./A.TXT", safe, ".", "A.TXT"},
        {"..A", safe, "", "..A"},
        {"A..", safe, "", "A.."},
        {"AB:C", safe, "", "AB:C"},  // a colon that is not a drive
        {"1:X", safe, "", "1:X"},
        {"", empty, "", ""},
        {".", empty, "", "."},
        {"SUB/.", empty, "SUB", "."},
        {"SUB/", empty, "SUB", ""},
        {"SUB\\", empty, "SUB", ""},
        {"/", unsafe, "", ""},  // absolute before empty
        {"/ETC/PASSWD", unsafe, "/ETC", "PASSWD"},
        {"\\A.TXT", unsafe, "", "A.TXT"},
        {"C:A.TXT", unsafe, "", "C:A.TXT"},
        {"c:\\A", unsafe, "c:", "A"},
        {"A:", unsafe, "", "A:"},
        {"..", unsafe, "", ".."},
        {"../A.TXT", unsafe, "..", "A.TXT"},
        {"..\\A.TXT", unsafe, "..", "A.TXT"},
        {"SUB/../../A", unsafe, "SUB/../..", "A"},
        {"SUB\\..\\X", unsafe, "SUB/..", "X"},
        {"SUB/..", unsafe, "SUB", ".."},
    };
    for (const auto& c : cases) {
        const MemberName m = read_member_name(c.stored, HostNames{});  // the rules every system shares
        EXPECT_EQ(m.verdict, c.verdict) << c.stored;
        EXPECT_EQ(m.directory, c.directory) << c.stored;
        EXPECT_EQ(m.leaf, c.leaf) << c.stored;
    }
}

TEST(MemberNames, ShownWithPrintableBytesOnly) {
    EXPECT_EQ(shown_name("A.TXT"), "A.TXT");
    EXPECT_EQ(shown_name(std::string("A\nB\x1b[2J\x7f\x80\xff~ ", 12)), "A?B?[2J???~ ");
}

}  // namespace

namespace {

using namespace kesto;

const HostNames kWindows{true, &kCodePage437};

// What Windows would open as something else, or store under another name,
// is unsafe there; the same names are ordinary on POSIX systems.
TEST(WindowsNames, DevicesStreamsTrailingDotsAndReservedCharacters) {
    std::vector<std::string> unsafe;
    for (const std::string device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM1", "COM9", "LPT1", "LPT9"}) {
        std::string mixed = device;
        for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::tolower(mixed[i]));
        for (const auto& name : {device, mixed})
            for (const std::string tail : {"", ".TXT", ".tar.gz", " .DAT"}) unsafe.push_back(name + tail);
        unsafe.push_back("SUB/" + device);  // in any component
        unsafe.push_back(device + "\\X.TXT");
    }
    for (const std::string name :
         {"A.TXT:S", "AB::$DATA", "1:X", "A.", "A ", "SUB./X", "SUB /X", "...", "A<B", "A>B", "A\"B", "A|B", "A?",
          "A*B", "A\x01" "B", "A\x1F", "\tA", "COM\xFD", "lpt\xFD"})  // 0xFD: the superscript 2 of code page 437
        unsafe.push_back(name);
    for (const auto& name : unsafe) {
        EXPECT_EQ(read_member_name(name, kWindows).verdict, NameVerdict::unsafe) << name;
        EXPECT_NE(read_member_name(name, HostNames{}).verdict, NameVerdict::unsafe) << name;
    }
    // Only the device names themselves, and dots and spaces only at the end.
    for (const std::string name : {"CONS", "CON1", "XCON", "COM", "COM10", "LPT", "NULL.TXT", "AUXX.DAT", "CONIN",
                                   "A.B.C", ".A", " A", "A B", "./A.TXT", "SUB/A", "A\x7F", "\x8E.TXT"})
        EXPECT_EQ(read_member_name(name, kWindows).verdict, NameVerdict::safe) << name;
}

// Bytes 0x80-0xFF are read in the system's OEM code page where names are
// characters, in 437 where it has no single-byte one, and kept as they are
// where names are bytes; -LIST shows them alike everywhere.
TEST(WindowsNames, HighBytesAreReadInTheOemCodePage) {
    struct Case { std::string stored, windows; };
    const Case cases[] = {
        {"\x8E.TXT", "\xC3\x84.TXT"},                   // Ä
        {"\x80\xE1\xFF", "\xC3\x87\xC3\x9F\xC2\xA0"},   // Ç, ß and the no-break space: the first and last bytes
        {"SUB\\\x9E", "SUB/\xE2\x82\xA7"},              // ₧, three bytes in UTF-8
        {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // box drawing
        {"A.TXT", "A.TXT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_name(c.stored, kWindows), c.windows) << c.stored;
        EXPECT_EQ(host_name(c.stored, HostNames{true, nullptr}), c.windows) << c.stored;
        EXPECT_EQ(read_member_name(c.stored, kWindows).path, c.windows) << c.stored;
        std::string posix = c.stored;
        std::replace(posix.begin(), posix.end(), '\\', '/');
        EXPECT_EQ(host_name(c.stored, HostNames{}), posix) << c.stored;
        EXPECT_EQ(shown_name(c.stored).size(), c.stored.size());
    }
    OemUpperHalf cyrillic{};  // of code page 866, in part: its first byte is А
    cyrillic[0] = 0x0410;
    EXPECT_EQ(host_name("\x80.TXT", HostNames{true, &cyrillic}), "\xD0\x90.TXT");
}

}  // namespace
