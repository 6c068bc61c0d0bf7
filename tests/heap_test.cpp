#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/heap.hpp"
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

TEST(Heap, BlocksHeldTogetherShareTheCapacityPageAligned) {
    test::ScopedHeapCapacity cap(100000);
    const auto aligned = [](const BYTE* p) { return reinterpret_cast<std::uintptr_t>(p) % 4096 == 0; };
    HeapBlock a = HeapBlock::obtain(3000);
    ASSERT_TRUE(a.held());
    EXPECT_TRUE(aligned(a.data()));
    std::fill_n(a.data(), 3000, BYTE{7});
    // While one block is held another is given from what is free, and no more.
    EXPECT_FALSE(HeapBlock::obtain(97001).held());
    HeapBlock b = HeapBlock::obtain(10);
    ASSERT_TRUE(b.held());
    EXPECT_TRUE(aligned(b.data()));
    EXPECT_EQ(heap::free_memory(), 96990u);
    EXPECT_FALSE(a.resize(3000 + 96991));  // beyond what the other leaves: given back
    EXPECT_FALSE(a.held());
    EXPECT_EQ(heap::free_memory(), 99990u);
    ASSERT_TRUE(a.resize(3000));
    std::fill_n(a.data(), 3000, BYTE{7});
    // A held block grows, its bytes kept, still aligned, apart from the other.
    ASSERT_TRUE(a.resize(20000));
    EXPECT_TRUE(aligned(a.data()));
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

TEST(Heap, BlocksOfEverySizeTouchNoMoreThanTheCapacity) {
    // Blocks taken, grown and given back in sizes that vary, several held at
    // once, as a break's copies hold them: the memory they touch stays one
    // span of the capacity in whole pages and a page for each block, and no
    // block overlaps another.
    constexpr DWORD kCapacity = 100000;
    test::ScopedHeapCapacity cap(kCapacity);
    const DWORD sizes[] = {90000, 10, 30000, 4097, 60000, 1, 45000, 20000, 8192, 70000, 3, 25000};
    std::deque<HeapBlock> held;
    std::uintptr_t lowest = UINTPTR_MAX, highest = 0;
    const auto touch = [&](const HeapBlock& b, BYTE mark) {
        std::fill_n(b.data(), b.size(), mark);
        lowest = std::min(lowest, reinterpret_cast<std::uintptr_t>(b.data()));
        highest = std::max(highest, reinterpret_cast<std::uintptr_t>(b.data() + b.size()));
    };
    for (int round = 0; round < 40; ++round)
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const DWORD size = sizes[(i + static_cast<std::size_t>(round)) % std::size(sizes)];
            HeapBlock b;
            while (!b.resize(size) && !held.empty()) held.pop_front();
            ASSERT_TRUE(b.held()) << size;
            touch(b, static_cast<BYTE>(i));
            if (!held.empty() && held.back().resize(held.back().size() + 5000, HeapBlock::Fill::any))
                touch(held.back(), static_cast<BYTE>(i + 100));
            held.push_back(std::move(b));
            for (const HeapBlock& h : held) {
                if (h.held()) {
                    EXPECT_EQ(std::count(h.data(), h.data() + h.size(), h.data()[0]), static_cast<std::ptrdiff_t>(h.size()));
                }
            }
        }
    EXPECT_LE(highest - lowest, ((kCapacity + 4095) / 4096 + HeapBlock::kMostBlocks) * 4096);
}

TEST(Heap, BlocksTakenAndGivenBackOnManyThreads) {
    test::ScopedHeapCapacity cap(40000);
    std::vector<std::thread> threads;
    std::atomic<int> beyond{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&beyond, t] {
            for (int i = 0; i < 2000; ++i) {
                HeapBlock b = HeapBlock::obtain(static_cast<DWORD>(1000 * (t + 1)));
                if (b.held()) std::fill_n(b.data(), b.size(), static_cast<BYTE>(t));
                if (heap::free_memory() > 40000) ++beyond;
                if (b.held() && std::count(b.data(), b.data() + b.size(), static_cast<BYTE>(t)) != static_cast<std::ptrdiff_t>(b.size())) ++beyond;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(beyond.load(), 0);
    EXPECT_EQ(heap::free_memory(), 40000u);
}

}  // namespace
