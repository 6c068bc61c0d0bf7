#include <gtest/gtest.h>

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
        const MemberName m = read_member_name(c.stored);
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
