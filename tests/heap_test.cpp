#include <gtest/gtest.h>

#include <algorithm>

#include "kesto/heap.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

TEST(ChunkSize, Rule) {
    struct Case { DWORD length; DWORD free_bytes; DWORD chunk; };
    const Case cases[] = {
        {25000, 30000, 20000},        // less room than the file: chunks of the room
        {5000, 30000, 5000},          // plenty: the whole file at once
        {20000, 30000, 20000},        // room equal to the length: the room
        {25000, 10000, 0},            // exactly the reserve free: nothing
        {25000, 9999, 25000},         // below the reserve the difference wraps: the whole file
        {0xFFFFFFFF, 0, 0xFFFFFFFF - 9999},
        {0, 30000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chunk_size(c.length, c.free_bytes), c.chunk) << c.length << " with " << c.free_bytes << " free";
}

TEST(Heap, FreeMemoryObtainResizeRelease) {
    test::ScopedHeapCapacity cap(1000);
    EXPECT_EQ(heap::free_memory(), 1000u);
    {
        HeapBlock a = HeapBlock::obtain(300);
        ASSERT_TRUE(a.held());
        EXPECT_EQ(std::count(a.data(), a.data() + 300, BYTE{0}), 300);
        EXPECT_EQ(heap::free_memory(), 700u);

        EXPECT_FALSE(HeapBlock::obtain(701).held());  // beyond the free memory
        EXPECT_EQ(heap::free_memory(), 700u);

        a.data()[0] = 7;
        ASSERT_TRUE(a.resize(900));  // grows by 600 of the 700 free
        EXPECT_EQ(a.data()[0], 7);
        EXPECT_EQ(std::count(a.data() + 300, a.data() + 900, BYTE{0}), 600);
        EXPECT_EQ(heap::free_memory(), 100u);

        EXPECT_FALSE(a.resize(1001));  // fails and gives the block back
        EXPECT_FALSE(a.held());
        EXPECT_EQ(heap::free_memory(), 1000u);

        ASSERT_TRUE(a.resize(50));  // holding nothing, a resize obtains
        EXPECT_TRUE(a.held());
        ASSERT_TRUE(a.resize(0));   // and to 0 it releases
        EXPECT_FALSE(a.held());
        a.resize(400);
    }
    EXPECT_EQ(heap::free_memory(), 1000u);  // the handle released its block
}

TEST(Heap, ABlockGrownAgainIsZeroedBeyondWhatItKept) {
    test::ScopedHeapCapacity cap(100000);
    HeapBlock a = HeapBlock::obtain(5000);
    ASSERT_TRUE(a.held());
    std::fill_n(a.data(), 5000, BYTE{0xAB});
    ASSERT_TRUE(a.resize(100));
    ASSERT_TRUE(a.resize(5000));
    EXPECT_EQ(std::count(a.data(), a.data() + 100, BYTE{0xAB}), 100);
    EXPECT_EQ(std::count(a.data() + 100, a.data() + 5000, BYTE{0}), 4900);
    // Released and obtained again, a block is zero-filled whole.
    a.release();
    HeapBlock b = HeapBlock::obtain(5000);
    EXPECT_EQ(std::count(b.data(), b.data() + 5000, BYTE{0}), 5000);
}

TEST(Heap, BlocksHeldTogetherShareTheCapacity) {
    test::ScopedHeapCapacity cap(100000);
    HeapBlock a = HeapBlock::obtain(3000);
    ASSERT_TRUE(a.held());
    std::fill_n(a.data(), 3000, BYTE{7});
    // While one block is held another is given from what is free, and no more.
    EXPECT_FALSE(HeapBlock::obtain(97001).held());
    HeapBlock b = HeapBlock::obtain(10);
    ASSERT_TRUE(b.held());
    EXPECT_EQ(heap::free_memory(), 96990u);
    EXPECT_FALSE(a.resize(3000 + 96991));  // beyond what the other leaves: given back
    EXPECT_FALSE(a.held());
    EXPECT_EQ(heap::free_memory(), 99990u);
    ASSERT_TRUE(a.resize(3000));
    std::fill_n(a.data(), 3000, BYTE{7});
    // A held block grows, its bytes kept, apart from the other.
    ASSERT_TRUE(a.resize(20000));
    EXPECT_EQ(std::count(a.data(), a.data() + 3000, BYTE{7}), 3000);
    EXPECT_EQ(std::count(a.data() + 3000, a.data() + 20000, BYTE{0}), 17000);
    EXPECT_TRUE(a.data() + 20000 <= b.data() || b.data() + 10 <= a.data());
    EXPECT_EQ(heap::free_memory(), 79990u);
    // Given back, its room may be had again.
    a.release();
    EXPECT_EQ(heap::free_memory(), 99990u);
    // A moved handle holds the block; the one moved from holds nothing.
    HeapBlock c(std::move(b));
    EXPECT_TRUE(c.held());
    EXPECT_FALSE(b.held());
    EXPECT_EQ(heap::free_memory(), 99990u);
    c.release();
    EXPECT_EQ(heap::free_memory(), 100000u);
}

}  // namespace
