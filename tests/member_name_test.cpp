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
    constexpr auto reserved = NameVerdict::reserved;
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
        {"/", empty, "", ""},  // nothing left once the root is off
        {"A:", empty, "", ""},
        {"..", unsafe, "", ".."},
        {"../A.TXT", unsafe, "..", "A.TXT"},
        {"..\\A.TXT", unsafe, "..", "A.TXT"},
        {"SUB/../../A", unsafe, "SUB/../..", "A"},
        {"SUB\\..\\X", unsafe, "SUB/..", "X"},
        {"SUB/..", unsafe, "SUB", ".."},
        {"C:\\..\\X", unsafe, "..", "X"},  // ".." stays unsafe with a drive taken off
        {"/../X", unsafe, "..", "X"},
        {".dazivari-1", reserved, "", ".dazivari-1"},  // the form of the tool's own staged copies
        {".dazivari-", reserved, "", ".dazivari-"},
        {"D/.dazivari-", reserved, "D", ".dazivari-"},
        {".dazivari-/X", reserved, ".dazivari-", "X"},
        {".DAZIVARI-1", safe, "", ".DAZIVARI-1"},  // another name where case counts
        {".dazivari", safe, "", ".dazivari"},
        {"dazivari-1", safe, "", "dazivari-1"},
    };
    for (const auto& c : cases) {
        const MemberName m = read_member_name(c.stored, HostNames{});  // the rules every system shares
        EXPECT_EQ(m.verdict, c.verdict) << c.stored;
        EXPECT_EQ(m.directory, c.directory) << c.stored;
        EXPECT_EQ(m.leaf, c.leaf) << c.stored;
    }
}

// The DOS design let a name carry its drive and root: a break takes them
// off, so that the name lies beneath the working directory, and says so.
TEST(MemberNames, DriveAndRootAreTakenOff) {
    struct Case { const char* stored; const char* path; Removed removed; };
    const Case cases[] = {
        {"C:\\DATA\\X.TXT", "DATA/X.TXT", Removed::drive_and_root},
        {"c:/X", "X", Removed::drive_and_root},
        {"\\X.TXT", "X.TXT", Removed::root},
        {"/X.TXT", "X.TXT", Removed::root},
        {"\\\\SRV\\X", "SRV/X", Removed::root},  // every leading separator
        {"C:X.TXT", "X.TXT", Removed::drive},
        {"z:SUB\\X", "SUB/X", Removed::drive},
        {"C:D:X", "D:X", Removed::drive},  // one drive only
        {"X.TXT", "X.TXT", Removed::nothing},
        {"1:X", "1:X", Removed::nothing},  // not a drive letter
        {"SUB/C:X", "SUB/C:X", Removed::nothing},
    };
    for (const auto& c : cases) {
        const MemberName m = read_member_name(c.stored, HostNames{});
        EXPECT_EQ(m.verdict, NameVerdict::safe) << c.stored;
        EXPECT_EQ(m.path, c.path) << c.stored;
        EXPECT_EQ(m.removed, c.removed) << c.stored;
    }
    const Outcome notes = notes_of("C:\\DATA\\X.TXT", read_member_name("C:\\DATA\\X.TXT", HostNames{}));
    ASSERT_EQ(notes.passed_over.size(), 1u);
    EXPECT_EQ(notes.passed_over[0].reason, Reason::drive_and_root_removed);
    EXPECT_EQ(notes.passed_over[0].written_as_path, "DATA/X.TXT");
    EXPECT_TRUE(is_note(Reason::drive_and_root_removed));
    EXPECT_EQ(removal_of(Removed::drive), Reason::drive_removed);
    EXPECT_EQ(removal_of(Removed::root), Reason::root_removed);
}

// Bytes below 0x20, 0x7F and 0xFF are written where the system allows
// them, and said: a listing of the directory would not show them.
TEST(MemberNames, ControlBytesAreNoted) {
    for (const std::string& name : {std::string("A\x01" "B"), std::string("\x1b[2J"), std::string("A\x7F"),
                                   std::string("\xFF" "A"), std::string("A\x1F"), std::string("D\x07/X")}) {
        const MemberName m = read_member_name(name, HostNames{});
        EXPECT_EQ(m.verdict, NameVerdict::safe) << name;
        EXPECT_TRUE(m.control_bytes) << name;
        const Outcome notes = notes_of(name, m);
        ASSERT_EQ(notes.passed_over.size(), 1u) << name;
        EXPECT_EQ(notes.passed_over[0].reason, Reason::control_bytes) << name;
        EXPECT_TRUE(is_note(Reason::control_bytes));
    }
    for (const std::string name : {"A B", "~!", "\x80\xFE", "\x20"})
        EXPECT_FALSE(read_member_name(name, HostNames{}).control_bytes) << name;
    EXPECT_TRUE(notes_of("A", read_member_name("A", HostNames{})).passed_over.empty());
}

TEST(MemberNames, ShownWithPrintableBytesOnly) {
    EXPECT_EQ(shown_name("A.TXT"), "A.TXT");
    EXPECT_EQ(shown_name(std::string("A\nB\x1b[2J\x7f\x80\xff~ ", 12)), "A?B?[2J???~ ");
}

// -LIST shows the code page's letters where the terminal shows letters,
// escapes where it does not, and never a control byte.
TEST(MemberNames, ListedInTheTerminalsForm) {
    struct Case { std::string stored, letters, escapes; };
    const Case cases[] = {
        {"A.TXT", "A.TXT", "A.TXT"},
        {"CAF\x82.TXT", "CAF\xC3\xA9.TXT", "CAF\\x82.TXT"},  // é
        {"\x80\xFE", "\xC3\x87\xE2\x96\xA0", "\\x80\\xfe"},  // Ç and the square: the first and last letters
        {"\x9E", "\xE2\x82\xA7", "\\x9e"},                    // ₧, three bytes in UTF-8
        {"A\x1b[2J\x7F\xFF", "A?[2J??", "A?[2J??"},          // control bytes and 0xFF as "?"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed_name(c.stored, true, HostNames{}), c.letters) << c.stored;
        EXPECT_EQ(listed_name(c.stored, false, HostNames{}), c.escapes) << c.stored;
    }
}

// A name as written keeps its letters; a control character of either range,
// or a byte that begins no whole letter, is "?".
TEST(MemberNames, WrittenNamesShownWithTheirLetters) {
    EXPECT_EQ(shown_text("CAF\xC3\x89 \xE2\x94\x80\xF0\x9F\x98\x80"), "CAF\xC3\x89 \xE2\x94\x80\xF0\x9F\x98\x80");
    EXPECT_EQ(shown_text("\x1b[2J\xC2\x9B\xC2\xA0\xE2\x94\xFF\xC3"), "?[2J??\xC2\xA0????");
}

}  // namespace

namespace {

using namespace kesto;

const HostNames kWindows{true, &kCodePage437};

// What Windows would open as something else, or store under another name,
// is a name Windows reserves; the same names are ordinary on POSIX systems.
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
          "A*B", "COM\xFD", "lpt\xFD", "C:\\CON", "\\A.", "C:D:X"})  // 0xFD: the superscript 2 of code page 437
        unsafe.push_back(name);
    for (const auto& name : unsafe) {
        EXPECT_EQ(read_member_name(name, kWindows).verdict, NameVerdict::windows_reserved) << name;
        EXPECT_EQ(read_member_name(name, HostNames{}).verdict, NameVerdict::safe) << name;
    }
    // Control bytes are said for what they are, and ".." stays unsafe.
    for (const std::string name : {"A\x01" "B", "A\x1F", "\tA", "CON\x01"}) {
        EXPECT_EQ(read_member_name(name, kWindows).verdict, NameVerdict::control_refused) << name;
        EXPECT_EQ(read_member_name(name, HostNames{}).verdict, NameVerdict::safe) << name;
    }
    EXPECT_EQ(read_member_name("..\\CON", kWindows).verdict, NameVerdict::unsafe);
    EXPECT_EQ(read_member_name(".DAZIVARI-1", kWindows).verdict, NameVerdict::reserved);  // one file where case does not count
    // Only the device names themselves, and dots and spaces only at the end.
    for (const std::string name : {"CONS", "CON1", "XCON", "COM", "COM10", "LPT", "NULL.TXT", "AUXX.DAT", "CONIN",
                                   "A.B.C", ".A", " A", "A B", "./A.TXT", "SUB/A", "A\x7F", "\xFF" "A", "\x8E.TXT",
                                   "C:\\A.TXT", "\\A.TXT"})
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
