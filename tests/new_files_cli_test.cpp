// The files a run makes: the permission bits a new file and a replacing one
// get, and a replacing build forced to disk around its rename.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "run_support.hpp"

namespace {

namespace fs = test::fs;

mode_t permission_bits(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// A new container or member file is made 0666 less the umask, as any new
// file; one that takes another's place keeps that file's bits, whatever the
// umask would make of them.
TEST(NewFiles, PermissionBitsUnderEachUmask) {
    SKIP_UNDER_EMULATOR("Unix permission bits and the umask");
    struct Row {
        const char* what;
        std::vector<std::string> args;
        const char* made;
        bool replaces;
    };
    const Row rows[] = {
        {"a new container", {"-BUILD", "NEW.KST", "LIST.TXT"}, "NEW.KST", false},
        {"a replaced container", {"-BUILD", "OLD.KST", "LIST.TXT"}, "OLD.KST", true},
        {"a new member", {"-BREAK", "C.KST"}, "N.TXT", false},
        {"a replaced member", {"-BREAK", "C.KST"}, "R.TXT", true},
    };
    constexpr mode_t kWide = 0666;  // what a umask of 022 or 077 would cut
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + " under umask 0" + std::to_string(mask >> 6 & 7) +
                         std::to_string(mask >> 3 & 7) + std::to_string(mask & 7));
            const test::TempDir dir;
            test::write_file(dir / "A.TXT", "abc");
            test::write_file(dir / "LIST.TXT", "1 A.TXT");
            test::write_file(dir / "C.KST", test::container_of({{"N.TXT", "new"}, {"R.TXT", "replacing"}}));
            for (const char* old : {"OLD.KST", "R.TXT"}) {
                test::write_file(dir / old, "was there");
                ASSERT_EQ(::chmod((dir / old).c_str(), kWide), 0);
            }
            test::expect_run(test::run_dazivari(dir.path(), row.args, [mask] { ::umask(mask); }), "");
            EXPECT_EQ(permission_bits(dir / row.made), row.replaces ? kWide : 0666 & ~mask);
        }
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where `line` first stands in `lines` from `from` on; the size when it does not.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
    const auto start = lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size()));
    return static_cast<std::size_t>(std::find(start, lines.end(), line) - lines.begin());
}

std::string sync_line(const char* kind, const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "nothing at " + path.string();
    return std::string(kind) + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A build that replaces a container forces the new one to disk before it
// takes the name, and the directory after, so that a power cut leaves the
// whole old container or the whole new one. A library preloaded into the
// program logs the calls.
TEST(NewFiles, ReplacingBuildIsForcedToDiskAroundItsRename) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD logging (wine, not the program, makes the system calls)");
    const test::TempDir dir, capture;
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "LIST.TXT", "1 A.TXT");
    test::write_file(dir / "C.KST", test::container_of({{"OLD.TXT", "an older container"}}));
    const fs::path log = capture / "sync.log";
    const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, [&log] {
        ::setenv("LD_PRELOAD", DAZIVARI_SYNC_LOG_LIBRARY, 1);
        ::setenv("DAZIVARI_SYNC_LOG", log.c_str(), 1);
        // A sanitizer build wants its runtime first; the library touches nothing it watches.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    });
    test::expect_run(run, "");
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of({{"A.TXT", "abc"}}));
    const std::string logged = test::read_file(log);
    const auto lines = lines_of(logged);
    ASSERT_FALSE(lines.empty()) << DAZIVARI_SYNC_LOG_LIBRARY << " was not preloaded";
    const std::size_t renamed = index_of(lines, "rename C.KST");
    ASSERT_LT(renamed, lines.size()) << "no rename put the container in place; logged:\n" << logged;
    // The new container, by the inode it has now; fdatasync would do as well.
    const std::size_t file_synced = std::min(index_of(lines, "fsync " + sync_line("file", dir / "C.KST")),
                                             index_of(lines, "fdatasync " + sync_line("file", dir / "C.KST")));
    EXPECT_LT(file_synced, renamed) << "the new container was not forced to disk before it took the name; logged:\n"
                                    << logged;
    EXPECT_LT(index_of(lines, "fsync " + sync_line("directory", dir.path()), renamed), lines.size())
        << "the directory was not forced to disk after the rename; logged:\n" << logged;
}

}  // namespace
