#include <gtest/gtest.h>

#include "breaker.hpp"
#include "heap.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

class Breaker : public testing::Test {
protected:
    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
};

TEST_F(Breaker, CopiesInChunksOfTheRoomLeft) {
    const std::string member = test::pattern_bytes(25000);
    test::write_file("C.KST", test::container_of({{"BIG.BIN", member}}));
    test::ScopedHeapCapacity cap(30000);
    break_kesto("C.KST");
    EXPECT_EQ(test::read_file("BIG.BIN"), member);
    EXPECT_EQ(heap::peak_held(), 20000u);  // a pass of 20000, then one of 5000
    EXPECT_EQ(heap::free_memory(), 30000u);
}

TEST_F(Breaker, MemberWithoutABufferIsAFailureAndTheRestGoOn) {
    test::write_file("OLD.BIN", "old content");
    test::write_file("C.KST", test::container_of({{"OLD.BIN", test::pattern_bytes(8000)},
                                                  {"NEW.BIN", test::pattern_bytes(8000, 2)}, {"S.TXT", "small"}}));
    test::ScopedHeapCapacity cap(5000);  // below the reserve: a member needs its whole size
    const Outcome o = break_kesto("C.KST");
    EXPECT_TRUE(o.write_failed);
    EXPECT_EQ(test::read_file("OLD.BIN"), "old content");  // kept: the member could not be written whole
    EXPECT_EQ(test::read_file("NEW.BIN"), "");             // made, and left empty
    EXPECT_EQ(test::read_file("S.TXT"), "small");
    EXPECT_EQ(heap::free_memory(), 5000u);
}

TEST_F(Breaker, HeldBufferCountsAsRoomForTheNextMember) {
    // After an empty member no block is held, the next takes all the room,
    // and the one after must still get a chunk.
    const std::string big = test::pattern_bytes(25000);
    test::write_file("C.KST", test::container_of({{"E", ""}, {"BIG", big}, {"N", "next member"}}));
    test::ScopedHeapCapacity cap(30000);
    break_kesto("C.KST");
    EXPECT_EQ(test::read_file("E"), "");
    EXPECT_EQ(test::read_file("BIG"), big);
    EXPECT_EQ(test::read_file("N"), "next member");
}

TEST(MemberNames, SafeAndUnsafe) {
    struct Case { const char* name; bool safe; };
    const Case cases[] = {
        {"A.TXT", true}, {"SUB/A.TXT", true}, {"SUB\\A.TXT", true}, {"..A", true}, {"A..", true},
        {"AB:C", true},  // a colon that is not a drive
        {"1:X", true}, {".", true}, {"", true},
        {"/ETC/PASSWD", false}, {"\\A.TXT", false}, {"C:A.TXT", false}, {"c:\\A", false}, {"A:", false},
        {"..", false}, {"../A.TXT", false}, {"..\\A.TXT", false}, {"SUB/../../A", false},
        {"SUB\\..\\X", false}, {"SUB/..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_member_name(c.name), c.safe) << c.name;
}

}  // namespace
