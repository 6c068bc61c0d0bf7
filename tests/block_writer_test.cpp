/*
 * Drives BlockWriter against real files and compares what lands on disk with expected bytes worked
 * out in memory. The fixture supplies a source and a target in a temporary directory, and a helper
 * runs one copy and its flush through a buffer of a chosen size. The tests vary range, buffer
 * size, start offset and short-read policy, then turn to a target that refuses writes and to a
 * sparse source. Bytes stay in the writer until a block fills or flush is called, so the target is
 * complete only after a successful flush.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/block_writer.hpp"
#include "platform/facilities.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

class Copy : public testing::Test {
protected:
    File open_source(const std::string& bytes) {
        test::write_file(dir / "SRC", bytes);
        return test::open_file(dir / "SRC", O_RDONLY);
    }
    // O_TRUNC empties DST on each open, so a case in a loop never sees the bytes of the case
    // before it.
    File open_target() { return test::open_file(dir / "DST", O_RDWR | O_CREAT | O_TRUNC); }
    // Reads by path and not through the writer, so bytes still held in a buffer do not show up
    // here.
    std::string target() { return test::read_file(dir / "DST"); }
    test::TempDir dir;
};

// Copies through a buffer of `buffer_size` into `to` from `to_at` on and
// flushes; the bytes the source had, or the write's error.
Result<std::uint64_t> copy(const File* from, std::uint64_t from_at, bool holes, DWORD length, ShortRead policy,
                           DWORD buffer_size, const File& to, std::uint64_t to_at = 0) {
    const HeapBlock buffer = HeapBlock::obtain(buffer_size);
    BlockWriter writer(to, buffer.bytes(), to_at);
    auto had = writer.copy_from(from, from_at, holes, length, policy);
    if (!had) return had;
    // The last, partly filled block goes out only now. Its error replaces the byte count, so a
    // failure at the very end is not taken for a finished copy.
    if (const Error e = writer.flush(); e != Error::none) return e;
    return had;
}

TEST_F(Copy, ShortReadPolicies) {
    const std::string bytes = test::pattern_bytes(10000);
    struct Case {
        const char* name;
        std::string source;
        bool no_source;
        DWORD from_at, length, buffer;
        ShortRead policy;
        std::string copied;
        bool short_read;
    };
    // With 10000 bytes in the source, a range of 5000 from 9000 finds 1000. Stopping leaves a
    // target of 1000 bytes, padding one of 5000, and both count as short reads.
    const Case cases[] = {
        {"whole_in_one_chunk", bytes, false, 0, 10000, 10000, ShortRead::stop, bytes, false},
        {"whole_in_many_chunks", bytes, false, 0, 10000, 999, ShortRead::stop, bytes, false},
        {"from_a_position", bytes, false, 4000, 3000, 1000, ShortRead::stop, bytes.substr(4000, 3000), false},
        {"longer_source_is_cut", bytes, false, 0, 300, 1000, ShortRead::pad_with_nuls, bytes.substr(0, 300), false},
        {"stop_at_the_end", bytes, false, 9000, 5000, 700, ShortRead::stop, bytes.substr(9000), true},
        {"pad_at_the_end", bytes, false, 9000, 5000, 700, ShortRead::pad_with_nuls,
         bytes.substr(9000) + std::string(4000, '\0'), true},
        {"pad_across_several_chunks", bytes.substr(0, 500), false, 0, 5000, 1000, ShortRead::pad_with_nuls,
         bytes.substr(0, 500) + std::string(4500, '\0'), true},
        {"no_source_padded", "", true, 0, 2500, 1000, ShortRead::pad_with_nuls, std::string(2500, '\0'), true},
        {"no_source_stops", "", true, 0, 2500, 1000, ShortRead::stop, "", true},
    };
    for (const auto& c : cases) {
        const File from = open_source(c.source);
        const File to = open_target();
        test::ScopedHeapCapacity cap(1 << 20);
        const auto had = copy(c.no_source ? nullptr : &from, c.from_at, false, c.length, c.policy, c.buffer, to);
        EXPECT_EQ(target(), c.copied) << c.name;
        ASSERT_TRUE(had) << c.name;
        // The result counts bytes the source had, not bytes written: pad_at_the_end writes 5000
        // but returns 1000, which is how a caller learns of the padding.
        EXPECT_EQ(*had < c.length, c.short_read) << c.name;
    }
}

// Whether the source goes on past the range, told by the copy where its
// last read had room for a byte more, and never wrongly: the buffer filled
// to its last byte leaves no room (the sanitizers see a read past it).
TEST_F(Copy, ASourceLongerThanTheRangeIsSeenOnTheWay) {
    const std::string bytes = test::pattern_bytes(5000);
    struct Case {
        const char* name;
        std::size_t source;
        DWORD length, buffer;
        Beyond told;  // what the copy must say; unknown: it may also not know
    };
    // Chunk arithmetic decides the answer: 2500 through a buffer of 1000 ends with a chunk of 500
    // and has room to spare, while 3000 ends with a third full chunk and has none.
    const Case cases[] = {
        {"longer, room in the buffer", 5000, 3000, 4000, Beyond::more},
        {"as long, room in the buffer", 3000, 3000, 4000, Beyond::none},
        {"longer, the buffer filled exactly", 5000, 4000, 4000, Beyond::unknown},
        {"as long, the buffer filled exactly", 4000, 4000, 4000, Beyond::unknown},
        {"longer, the last of several chunks filled exactly", 5000, 3000, 1000, Beyond::unknown},
        {"longer, the last of several chunks with room", 5000, 2500, 1000, Beyond::more},
        {"shorter", 2000, 3000, 4000, Beyond::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const File from = open_source(bytes.substr(0, c.source));
        const File to = open_target();
        test::ScopedHeapCapacity cap(1 << 20);
        const HeapBlock buffer = HeapBlock::obtain(c.buffer);
        BlockWriter writer(to, buffer.bytes(), 0);
        // Starts as unknown, so a copy that leaves it untouched counts as not knowing.
        Beyond beyond = Beyond::unknown;
        const auto had = writer.copy_from(&from, 0, false, c.length, ShortRead::stop, &beyond);
        ASSERT_TRUE(had);
        EXPECT_EQ(writer.flush(), Error::none);
        EXPECT_EQ(target(), bytes.substr(0, std::min<std::size_t>(c.source, c.length)));
        if (c.told != Beyond::unknown) {
            EXPECT_EQ(beyond, c.told);
        } else {
            // Not knowing is allowed here and so is the right answer; only the wrong one fails.
            // For 5000 bytes and a range of 4000 that is none, for 4000 and 4000 it is more.
            EXPECT_NE(beyond, c.source > c.length ? Beyond::none : Beyond::more);
        }
    }
}

TEST_F(Copy, LandsAtTheTargetPositionBehindWhatIsThere) {
    const File from = open_source("member bytes");
    const File to = open_target();
    ASSERT_EQ(write_at(to, 0, "head", 4), Error::none);
    test::ScopedHeapCapacity cap(1 << 20);
    // Offset 7 skips "member " and the five bytes after it go behind the four of "head". The
    // buffer of 3 is smaller than the range, so the copy needs several chunks.
    const auto had = copy(&from, 7, false, 5, ShortRead::stop, 3, to, 4);
    ASSERT_TRUE(had);
    EXPECT_EQ(*had, 5u);
    EXPECT_EQ(target(), "headbytes");
}

// Small writes gather in the buffer and go out at offsets that are
// multiples of its size, whatever the start.
TEST_F(Copy, SmallWritesGatherBehindAnUnalignedStart) {
    const File to = open_target();
    test::ScopedHeapCapacity cap(1 << 20);
    const HeapBlock buffer = HeapBlock::obtain(8);
    // Writing starts at offset 3 of an empty file, and the gap in front reads back as three NULs.
    std::string expected(3, '\0');
    {
        BlockWriter writer(to, buffer.bytes(), 3);
        for (const std::string piece : {"ab", "cdefgh", "", "ijklmnopqrs", "t"}) {
            ASSERT_EQ(writer.write(piece.data(), piece.size()), Error::none);
            expected += piece;
        }
        // The pieces add up to 20 bytes and end at offset 23. The last multiple of 8 below that is
        // 16, so seven bytes still wait in the buffer.
        EXPECT_EQ(target(), expected.substr(0, 16));  // only whole blocks out so far
        ASSERT_EQ(writer.flush(), Error::none);
    }
    EXPECT_EQ(target(), expected);
}

TEST_F(Copy, WriteFailureIsReported) {
    const File from = open_source(test::pattern_bytes(3000));
    // On Linux this device fails writes with ENOSPC, so a full disk can be tested without filling
    // one.
    const File full = test::open_file("/dev/full", O_WRONLY);
    ASSERT_TRUE(full);
    test::ScopedHeapCapacity cap(1 << 20);
    const auto had = copy(&from, 0, false, 3000, ShortRead::stop, 1000, full);
    ASSERT_FALSE(had);
    EXPECT_EQ(had.error(), Error::no_space);
}

// A sparse file: data, a long hole, data, and a hole up to its end.
struct Sparse {
    static constexpr std::uint64_t kLength = 64ull << 20;
    static constexpr std::uint64_t kTailAt = 40ull << 20;
    std::string head = test::pattern_bytes(1 << 20);
    std::string tail = test::pattern_bytes(4096, 2);
};

std::uint64_t allocated_bytes(const File& file) {
    struct stat st {};
    ::fstat(static_cast<int>(file.native()), &st);
    // st_blocks counts units of 512 bytes whatever the file system's block size, and holes take up
    // none, unlike in st_size.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

class Holes : public Copy, public testing::WithParamInterface<bool> {};

TEST_P(Holes, BytesAlwaysIdenticalHolesKeptWhereReported) {
    const bool seek_data = GetParam();
    const test::ScopedFacilities switched(Facilities{true, true, true, seek_data});
    // Asking for the facility does not ensure it, so the value in force is read back before the
    // test relies on it.
    if (seek_data && !facilities().seek_data) GTEST_SKIP() << "this backend does not find holes";
    const Sparse s;
    {
        const File src = test::open_file(dir / "SRC", O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_EQ(write_at(src, 0, s.head.data(), s.head.size()), Error::none);
        ASSERT_EQ(write_at(src, Sparse::kTailAt, s.tail.data(), s.tail.size()), Error::none);
        // Extends the file from the end of the tail to 64 MiB without writing data, which makes
        // the hole at the end.
        ASSERT_EQ(set_length(src, Sparse::kLength), Error::none);
    }
    const File from = test::open_file(dir / "SRC", O_RDONLY);
    const auto facts = facts_of(from);
    // A precondition: without holes in the source, the allocation checks below would say nothing
    // about the copy.
    ASSERT_TRUE(facts && facts->may_have_holes);
    const File to = open_target();
    test::ScopedHeapCapacity cap((1 << 20) + 10000);
    // The range starts inside the head and runs past the file's end; the
    // target starts off the buffer's alignment.
    const std::size_t from_at = 1000;
    const std::size_t to_at = 3;
    // Five bytes more than the source has left from offset 1000, so the copy crosses the final
    // hole and then pads.
    const DWORD length = static_cast<DWORD>(Sparse::kLength - from_at + 5);
    const auto had = copy(&from, from_at, true, length, ShortRead::pad_with_nuls, 1 << 20, to, to_at);
    ASSERT_TRUE(had);
    EXPECT_EQ(*had, Sparse::kLength - from_at);

    const std::string got = test::read_file(dir / "DST").substr(to_at);
    // NULs stand for the holes and the padding alike. Head and tail are laid over them, moved down
    // by from_at, and each replaces as many bytes as it brings, so the length stays.
    std::string expected(length, '\0');
    expected.replace(0, s.head.size() - from_at, s.head.substr(from_at));
    expected.replace(static_cast<std::size_t>(Sparse::kTailAt - from_at), s.tail.size(), s.tail);
    ASSERT_EQ(got.size(), expected.size());
    // Compared as a bool so that a mismatch does not print two strings of 64 MiB.
    EXPECT_TRUE(got == expected);
    if (seek_data) {
        // The data is little more than 1 MiB; the limit of 4 MiB leaves room for the file system's
        // rounding.
        EXPECT_LT(allocated_bytes(to), 4u << 20);  // the holes stayed holes
    } else {
        EXPECT_GE(allocated_bytes(to), 60u << 20);  // written out whole
    }
}

INSTANTIATE_TEST_SUITE_P(SeekData, Holes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "reported" : "not_reported"; });

}  // namespace
