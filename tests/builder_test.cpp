#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kesto/builder.hpp"
#include "kesto/passes.hpp"
#include "platform/facilities.hpp"
#include "platform/names.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;
using test::Member;

class Builder : public testing::Test {
protected:
    File open_target() { return test::open_file("OUT", O_RDWR | O_CREAT | O_TRUNC); }
    File open_source(const char* name) {
        auto opened = open_for_reading(working_directory(), name);
        return opened ? std::move(opened->file) : File();
    }
    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
};

TEST_F(Builder, CopiesInChunksOfTheRoomLeft) {
    test::ScopedHeapCapacity cap(30000);
    const std::string source = test::pattern_bytes(25000);
    test::write_file("BIG.BIN", source);
    const File from = open_source("BIG.BIN");
    const File to = open_target();
    {
        const HeapBlock window = HeapBlock::obtain(chunk_size(25000, heap::free_memory()));
        EXPECT_EQ(window.size(), 20000u);  // the room left, not the file's length
        BlockWriter data_area(to, window.bytes(), 0);
        const Outcome o = append_file(&from, false, data_area, 25000);
        EXPECT_FALSE(o.read_failed || o.write_failed || o.out_of_memory);
        EXPECT_EQ(test::read_file("OUT"), source.substr(0, 20000));  // one window out whole so far
        EXPECT_EQ(data_area.flush(), Error::none);
    }
    EXPECT_EQ(test::read_file("OUT"), source);
    EXPECT_EQ(heap::free_memory(), 30000u);  // the window went with the pass
}

TEST_F(Builder, MemberAlwaysHoldsTheRecordedSize) {
    struct Case { const char* name; std::string file; bool opened; DWORD size; std::string member; bool read_failed; };
    const std::string bytes = test::pattern_bytes(300);
    const Case cases[] = {
        {"same", bytes, true, 300, bytes, false},
        {"grew", bytes, true, 200, bytes.substr(0, 200), false},
        {"shrank", bytes.substr(0, 100), true, 300, bytes.substr(0, 100) + std::string(200, '\0'), true},
        {"vanished", "", false, 300, std::string(300, '\0'), true},
    };
    // A window smaller than the member, starting off its alignment, as the
    // data area does behind a directory.
    constexpr std::uint64_t kStart = 7;
    const HeapBlock window = HeapBlock::obtain(128);
    for (const auto& c : cases) {
        test::write_file("F", c.file);
        const File from = c.opened ? open_source("F") : File();
        const File to = open_target();
        BlockWriter data_area(to, window.bytes(), kStart);
        const Outcome o = append_file(c.opened ? &from : nullptr, false, data_area, c.size);
        EXPECT_EQ(data_area.flush(), Error::none);
        EXPECT_EQ(test::read_file("OUT"), std::string(kStart, '\0') + c.member) << c.name;
        EXPECT_EQ(o.read_failed, c.read_failed) << c.name;
    }
}

// A listed name that leads to the new container itself, still staged, is
// passed over: a container never packs itself, not even half written. The
// staged file has a name only without O_TMPFILE; the list, a FIFO, names a
// link to it once it is there.
TEST_F(Builder, NewStagedContainerIsNeverPacked) {
    const test::ScopedFacilities named(Facilities{true, false, true, true});
    test::write_file("A.TXT", "abc");
    ASSERT_EQ(::mkfifo("LIST", 0644), 0);
    // Held open for reading too, so that no open waits for the other side.
    int list = ::open("LIST", O_RDWR | O_CLOEXEC);
    ASSERT_GE(list, 0);
    ASSERT_EQ(::write(list, "2\n", 2), 2);
    std::thread feeder([&] {
        std::string staged;
        for (int round = 0; round < 1000 && staged.empty(); ++round) {
            for (const auto& name : test::listing(dir.path()))
                if (name.rfind(".dazivari-", 0) == 0) staged = name;
            if (staged.empty()) ::usleep(10000);
        }
        if (!staged.empty()) test::fs::create_symlink(staged, dir / "NEW");
        const std::string names = "NEW A.TXT\n";
        [[maybe_unused]] const auto put = ::write(list, names.data(), names.size());
        ::close(list);  // the list ends here
    });
    const Outcome o = build_kesto("C.KST", "LIST");
    feeder.join();
    ASSERT_TRUE(test::fs::is_symlink(dir / "NEW")) << "no named staged file appeared";
    ASSERT_EQ(o.passed_over.size(), 1u);
    EXPECT_EQ(o.passed_over[0].name, "NEW");
    EXPECT_EQ(o.passed_over[0].reason, Reason::is_container);
    EXPECT_FALSE(o.read_failed || o.write_failed || o.refused);
    EXPECT_EQ(test::read_file("C.KST"), test::container_of({{"A.TXT", "abc"}}));
}

// Without a copy buffer the build stops and the old container stays.
struct MemoryCase {
    const char* name;
    DWORD capacity;
    std::vector<Member> files;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryFailure : public testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryFailure, StopsAndLeavesTheOldContainer) {
    const MemoryCase& c = GetParam();
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    std::string list = std::to_string(c.files.size()) + "\n";
    for (const auto& f : c.files) {
        test::write_file(f.name, f.bytes);
        list += f.name + "\n";
    }
    test::write_file("LIST.TXT", list);
    for (const bool existed : {true, false}) {
        if (existed) test::write_file("C.KST", "the old container");
        const test::ScopedHeapCapacity cap(c.capacity);
        const Outcome o = build_kesto("C.KST", "LIST.TXT");
        EXPECT_TRUE(o.out_of_memory);
        EXPECT_EQ(test::fs::exists("C.KST"), existed);
        if (existed) {
            EXPECT_EQ(test::read_file("C.KST"), "the old container");
        }
        test::fs::remove("C.KST");
        EXPECT_EQ(test::listing(dir.path()).size(), c.files.size() + 1) << "a file was left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heaps, MemoryFailure,
    testing::Values(
        // Exactly the reserve free: the first file with bytes gets no buffer.
        MemoryCase{"exactly_reserve", 10000, {{"E.TXT", ""}, {"A.TXT", "abc"}}},
        // Below the reserve a file needs a buffer of its whole size.
        MemoryCase{"below_reserve", 5000, {{"A.BIN", test::pattern_bytes(3000)}, {"B.BIN", test::pattern_bytes(8000, 2)}}},
        // Large files are copied on their own, not gathered with others: the same rule holds.
        MemoryCase{"below_reserve_large_file", 5000, {{"A.BIN", test::pattern_bytes(3000)}, {"L.BIN", test::pattern_bytes(40000, 2)}}}),
    [](const testing::TestParamInfo<MemoryCase>& p) { return p.param.name; });

}  // namespace
