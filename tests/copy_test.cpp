/*
 * Checks copy_range, which copies a byte range from one descriptor to a position in another
 * through a buffer the caller obtains first. Except for the write to a full device, the target is
 * read back by name and compared with a computed string. A source that ends early must set
 * short_read, a target that refuses bytes write_failed. A sparse source is copied both with and
 * without the system reporting holes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/copy.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

class Copy : public testing::Test {
protected:
    Fd open_source(const std::string& bytes) {
        test::write_file(dir / "SRC", bytes);
        return Fd(::open((dir / "SRC").c_str(), O_RDONLY));
    }
    Fd open_target() { return Fd(::open((dir / "DST").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)); }
    std::string target() { return test::read_file(dir / "DST"); }
    test::TempDir dir;
};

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
    // The two rows at the end ask for 5000 bytes from 9000 of a 10000-byte file, where 1000 exist.
    // With stop the target ends after those; with pad_with_nuls 4000 NULs follow. Both set
    // short_read.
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
        const Fd from = open_source(c.source);
        const Fd to = open_target();
        // Declared before the buffer and so destroyed after it: the block is given back while this
        // capacity still holds.
        test::ScopedHeapCapacity cap(1 << 20);
        const HeapBlock buffer = HeapBlock::obtain(c.buffer, Fill::overwritten);
        const CopyResult r = copy_range(c.no_source ? -1 : from.get(), c.from_at, false, to.get(), 0, c.length, c.policy, buffer);
        EXPECT_EQ(target(), c.copied) << c.name;
        EXPECT_EQ(r.short_read, c.short_read) << c.name;
        EXPECT_FALSE(r.write_failed) << c.name;
    }
}

TEST_F(Copy, LandsAtTheTargetPositionBehindWhatIsThere) {
    const Fd from = open_source("member bytes");
    const Fd to = open_target();
    ASSERT_EQ(::write(to.get(), "head", 4), 4);
    test::ScopedHeapCapacity cap(1 << 20);
    const HeapBlock buffer = HeapBlock::obtain(5, Fill::overwritten);
    // Offset 7 skips "member " and position 4 lies just behind "head", so the five bytes complete
    // "headbytes".
    EXPECT_FALSE(copy_range(from.get(), 7, false, to.get(), 4, 5, ShortRead::stop, buffer).short_read);
    EXPECT_EQ(target(), "headbytes");
}

TEST_F(Copy, WriteFailureIsReported) {
    const Fd from = open_source(test::pattern_bytes(3000));
    // Opening /dev/full succeeds but writing to it fails with ENOSPC, so the failure arises inside
    // the copy.
    const Fd full(::open("/dev/full", O_WRONLY));
    ASSERT_TRUE(full);
    test::ScopedHeapCapacity cap(1 << 20);
    const HeapBlock buffer = HeapBlock::obtain(1000, Fill::overwritten);
    EXPECT_TRUE(copy_range(from.get(), 0, false, full.get(), 0, 3000, ShortRead::stop, buffer).write_failed);
}

// A sparse file: data, a long hole, data, and a hole up to its end.
struct Sparse {
    static constexpr std::uint64_t kLength = 64ull << 20;
    // The head ends at 1 MiB and the tail takes 4096 bytes at 40 MiB, which leaves holes of 39 MiB
    // and almost 24 MiB.
    static constexpr std::uint64_t kTailAt = 40ull << 20;
    std::string head = test::pattern_bytes(1 << 20);
    std::string tail = test::pattern_bytes(4096, 2);
};

std::uint64_t allocated_bytes(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    // st_blocks counts units of 512 bytes whatever the file system's block size, and holes add
    // nothing to it.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

class Holes : public Copy, public testing::WithParamInterface<bool> {};

TEST_P(Holes, BytesAlwaysIdenticalHolesKeptWhereReported) {
    const bool seek_data = GetParam();
    const test::ScopedFacilities f(Facilities{true, true, seek_data});
    const Sparse s;
    {
        const Fd src(::open((dir / "SRC").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(write_at(src.get(), 0, s.head.data(), s.head.size()));
        ASSERT_TRUE(write_at(src.get(), Sparse::kTailAt, s.tail.data(), s.tail.size()));
        // Extending the length writes no data, so the range behind the tail becomes a hole.
        ASSERT_EQ(::ftruncate(src.get(), Sparse::kLength), 0);
    }
    const Fd from(::open((dir / "SRC").c_str(), O_RDONLY));
    const auto facts = facts_of(from.get());
    ASSERT_TRUE(facts && facts->may_have_holes);
    const Fd to = open_target();
    test::ScopedHeapCapacity cap((1 << 20) + 10000);
    const HeapBlock buffer = HeapBlock::obtain(1 << 20, Fill::overwritten);
    // The range starts inside the head and runs past the file's end.
    const std::uint64_t from_at = 1000;
    // From offset 1000 the source has 67107864 bytes; five more are asked for, so padding must
    // follow the hole at the end.
    const DWORD length = static_cast<DWORD>(Sparse::kLength - from_at + 5);
    const CopyResult r = copy_range(from.get(), from_at, true, to.get(), 0, length, ShortRead::pad_with_nuls, buffer);
    EXPECT_TRUE(r.short_read);
    EXPECT_FALSE(r.write_failed);

    const std::string got = test::read_file(dir / "DST");
    // Starting from NULs covers the holes and the five padded bytes alike. Source offsets move
    // down by 1000, which puts the tail at 41942040.
    std::string expected(length, '\0');
    expected.replace(0, s.head.size() - from_at, s.head.substr(from_at));
    expected.replace(Sparse::kTailAt - from_at, s.tail.size(), s.tail);
    ASSERT_EQ(got.size(), expected.size());
    // A plain comparison keeps a mismatch from printing two strings of about 64 MiB.
    EXPECT_TRUE(got == expected);
    if (seek_data) {
        // The data is little more than 1 MiB, so the bound leaves slack for how the file system
        // allocates, as 60 of 64 MiB does below.
        EXPECT_LT(allocated_bytes(to.get()), 4u << 20);  // the holes stayed holes
    } else {
        EXPECT_GE(allocated_bytes(to.get()), 60u << 20);  // written out whole
    }
}

INSTANTIATE_TEST_SUITE_P(SeekData, Holes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "reported" : "not_reported"; });

}  // namespace
