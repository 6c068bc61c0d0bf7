#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builder.hpp"
#include "platform.hpp"
#include "test_support.hpp"

namespace {

using test::Member;

// A stream that keeps what is written to it and the size of every write.
struct Recorder {
    std::string bytes;
    std::vector<std::size_t> writes;

    File open() {
        cookie_io_functions_t io{};
        io.write = [](void* self, const char* buf, std::size_t n) -> ssize_t {
            auto* r = static_cast<Recorder*>(self);
            r->bytes.append(buf, n);
            r->writes.push_back(n);
            return static_cast<ssize_t>(n);
        };
        File f(::fopencookie(this, "wb", io));
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        return f;
    }
};

class Builder : public testing::Test {
protected:
    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
};

TEST_F(Builder, CopiesInChunksOfTheRoomLeft) {
    test::ScopedHeapCapacity cap(30000);
    const std::string source = test::pattern_bytes(25000);
    test::write_file("BIG.BIN", source);
    FileFacts facts;
    const Fd from = open_file_for_reading("BIG.BIN", facts);
    Recorder out;
    {
        File to = out.open();
        append_file(from.get(), to.get(), 25000);
    }
    EXPECT_EQ(out.writes, (std::vector<std::size_t>{20000, 5000}));
    EXPECT_EQ(out.bytes, source);
    EXPECT_EQ(heap::free_memory(), 30000u);  // the buffer went with the copy
}

TEST_F(Builder, MemberAlwaysHoldsTheRecordedSize) {
    struct Case { const char* name; std::string file; DWORD size; std::string member; };
    const std::string bytes = test::pattern_bytes(300);
    const Case cases[] = {
        {"same", bytes, 300, bytes},
        {"grew", bytes, 200, bytes.substr(0, 200)},
        {"shrank", bytes.substr(0, 100), 300, bytes.substr(0, 100) + std::string(200, '\0')},
        {"vanished", "", 300, std::string(300, '\0')},
    };
    for (const auto& c : cases) {
        test::write_file("F", c.file);
        FileFacts facts;
        const Fd from = std::string(c.name) == "vanished" ? Fd() : open_file_for_reading("F", facts);
        Recorder out;
        {
            File to = out.open();
            append_file(from.get(), to.get(), c.size);
        }
        EXPECT_EQ(out.bytes, c.member) << c.name;
    }
}

// The memory failure ends the process, with what was written before on disk.
struct MemoryCase {
    const char* name;
    DWORD capacity;
    std::vector<Member> files;
    std::size_t copied;  // how many of the files reach the data area
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryFailure : public testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryFailure, MessageStatusAndFlushedContainer) {
    // "fast" death tests fork, so the child works in this directory too.
    GTEST_FLAG_SET(death_test_style, "fast");
    const MemoryCase& c = GetParam();
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    std::string list = std::to_string(c.files.size()) + "\n";
    for (const auto& f : c.files) {
        test::write_file(f.name, f.bytes);
        list += f.name + "\n";
    }
    test::write_file("LIST.TXT", list);

    EXPECT_EXIT(
        {
            std::freopen("stdout.txt", "w", stdout);
            heap::set_capacity(c.capacity);
            build_kesto("C.KST", "LIST.TXT");
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");

    EXPECT_EQ(test::read_file("stdout.txt"), "\nMemory error!\nExitting...\n");
    const std::string expected = test::container_of(c.files);
    const std::size_t header_and_directory = data_area_position(static_cast<WORD>(c.files.size()));
    std::size_t copied_bytes = 0;
    for (std::size_t i = 0; i < c.copied; ++i) copied_bytes += c.files[i].bytes.size();
    EXPECT_EQ(test::read_file("C.KST"), expected.substr(0, header_and_directory + copied_bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Heaps, MemoryFailure,
    testing::Values(
        // Exactly the reserve free: the first file with bytes gets no buffer.
        MemoryCase{"exactly_reserve", 10000, {{"E.TXT", ""}, {"A.TXT", "abc"}}, 1},
        // Below the reserve a file needs a buffer of its whole size.
        MemoryCase{"below_reserve", 5000,
                   {{"A.BIN", test::pattern_bytes(3000)}, {"B.BIN", test::pattern_bytes(8000, 2)}}, 1}),
    [](const testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

}  // namespace
