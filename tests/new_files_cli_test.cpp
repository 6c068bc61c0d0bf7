// The files a run makes: the permission bits a new file and a replacing one
// get, a replacing build forced to disk around its rename, and where the
// files a break displaces are removed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// Runs the program in `dir` with the logging library preloaded, logging to
// `log`, with the environment `settings` (each NAME=VALUE) besides.
test::Run run_logged(const fs::path& dir, const std::vector<std::string>& args, const fs::path& log,
                     const std::vector<std::string>& settings = {}, mode_t mask = 022) {
    return test::run_dazivari(dir, args, [&] {
        test::preload_sync_log(log);
        for (const std::string& setting : settings) ::putenv(const_cast<char*>(setting.c_str()));
        ::umask(mask);
    });
}

// `count` members PREFIX0.TXT, PREFIX1.TXT, ..., each holding "new " and its name.
std::vector<test::Member> numbered_members(char prefix, int count) {
    std::vector<test::Member> members;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%d.TXT", prefix, i);
        members.push_back({name, std::string("new ").append(name)});
    }
    return members;
}

// The umask is read by setting it: a file made while it stood at 0 would be
// wider than the umask allows. The preloaded library holds the umask at 0 for a while
// whenever it is set so; files made in that while would show it.
TEST(NewFiles, NoFileIsMadeWhileTheUmaskIsRead) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD and Unix permission bits");
    const test::TempDir dir, capture;
    const auto members = numbered_members('U', 40);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& name = members[i].name;
        // Every other one replaces a file, whose attributes ask for the umask.
        if (i % 2 == 0) {
            test::write_file(dir / name, "an older file");
            fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
        }
    }
    test::write_file(dir / "C.KST", test::container_of(members));
    const fs::path log = capture / "log";
    test::expect_run(run_logged(dir.path(), {"-BREAK", "C.KST"}, log, {"DAZIVARI_SLOW_UMASK=1"}),
                     "");
    for (const auto& m : members) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / m.name).c_str(), &st), 0) << m.name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << m.name;
        EXPECT_EQ(test::read_file(dir / m.name), m.bytes);
    }
}

// A member's file that replaces another is, while its bytes are written,
// open to no one the old file was closed to: no permission bit the old file
// lacks, and no group bit for a group other than the old file's. It has all
// the old bits once in place, set-id ones included.
TEST(NewFiles, ReplacingMemberIsNeverWiderWhileWritten) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD logging and Unix permission bits");
    struct Row {
        const char* what;
        mode_t mode;
        bool other_group;  // the old file's group is not the one a new file gets
        bool group_passing_directory = false;  // set-group-id, of another group: new files get its group
    };
    const Row rows[] = {
        {"owner and group may read", 0640, false},
        {"others may read, the group not", 0604, false},
        {"set-user-id", 04750, false},
        {"the group may write, another group", 0660, true},
        {"the group may write, in a directory that passes on another group", 0660, false, true},
    };
    constexpr gid_t kOtherGroup = 4242;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if ((row.other_group || row.group_passing_directory) && ::geteuid() != 0) {
            std::printf("row \"%s\" skipped: giving a file another group needs root\n", row.what);
            continue;
        }
        const test::TempDir dir, capture;
        test::write_file(dir / "C.KST", test::container_of({{"R.TXT", "replacing bytes"}}));
        test::write_file(dir / "R.TXT", "was there");
        const gid_t group = row.other_group ? kOtherGroup : ::getegid();
        ASSERT_EQ(::chown((dir / "R.TXT").c_str(), ::geteuid(), group), 0);
        ASSERT_EQ(::chmod((dir / "R.TXT").c_str(), row.mode), 0);
        if (row.group_passing_directory) {
            ASSERT_EQ(::chown(dir.path().c_str(), ::geteuid(), kOtherGroup), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 02755), 0);
        }
        const fs::path log = capture / "writes.log";
        // No umask: only the tool itself keeps the bits narrow.
        test::expect_run(run_logged(dir.path(), {"-BREAK", "C.KST"}, log, {"DAZIVARI_LOG_WRITES=1"}, 0), "");
        EXPECT_EQ(test::read_file(dir / "R.TXT"), "replacing bytes");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "R.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_gid, group);
        // As it stood at every write and at its change of group.
        std::size_t writes = 0;
        for (const std::string& line : lines_of(test::read_file(log))) {
            unsigned mode = 0, gid = 0;
            char call[8] = {};
            if (std::sscanf(line.c_str(), "%7s %o %u", call, &mode, &gid) != 3) continue;
            if (std::string_view(call) != "write" && std::string_view(call) != "chown") continue;
            writes += std::string_view(call) == "write" ? 1 : 0;
            EXPECT_EQ(mode & ~row.mode & 0777, 0u) << "written with bits the old file lacks: " << line;
            if (gid != group) {
                EXPECT_EQ(mode & 070, 0u) << "another group could open it: " << line;
            }
        }
        EXPECT_GT(writes, 0u) << DAZIVARI_SYNC_LOG_LIBRARY << " logged no write";
    }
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
    const auto run =
        test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, [&log] { test::preload_sync_log(log); });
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

// A replacing build whose forcing to disk fails says what it left: where
// the new container could not be forced, the old one stands; where only the
// directory could not, after the rename, the new one stands and the old one
// is gone, and saying it kept its old bytes would be false.
TEST(NewFiles, ReplacingBuildWhoseSyncFailsSaysWhichContainerStands) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    const std::string made = test::container_of({{"A.TXT", "abc"}});
    struct Row { const char* fails; std::string said; std::string stands; };
    for (const Row& row : {Row{"file", "C.KST: kept its old bytes (input/output error)", old},
                           Row{"directory", "C.KST: replaced, but not forced to disk (input/output error)", made}}) {
        SCOPED_TRACE(row.fails);
        const test::TempDir dir, capture;
        test::write_file(dir / "A.TXT", "abc");
        test::write_file(dir / "LIST.TXT", "1 A.TXT");
        test::write_file(dir / "C.KST", old);
        const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_FAIL_SYNC", row.fails, 1);
        });
        test::expect_run(run, test::said({row.said}) + test::kWriteError);
        EXPECT_EQ(test::read_file(dir / "C.KST"), row.stands);
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.TXT", "C.KST", "LIST.TXT"}));
    }
}

// A close that fails is a write that failed (a network file system reports
// a write it could not make only then): the old file or container is kept,
// a new container is not left, a new member keeps the bytes written to it,
// and the run says so and fails. Until then that member was said as
// '0 of 9 bytes written'.
TEST(NewFiles, ACloseThatFailsKeepsWhatStood) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string said;
        std::map<std::string, std::string> stands;  // by name, all there is beside L and the containers
    };
    const std::vector<Row> rows{
        {"a break over a file", {"-BREAK", "S.KST"}, "S.TXT: kept its old bytes (input/output error)",
         {{"S.TXT", "the old S"}, {"C.KST", old}}},
        {"a rebuild", {"-BUILD", "C.KST", "L"}, "C.KST: kept its old bytes (input/output error)",
         {{"S.TXT", "the old S"}, {"C.KST", old}}},
        {"a new container", {"-BUILD", "N.KST", "L"}, "N.KST: not written (input/output error)",
         {{"S.TXT", "the old S"}, {"C.KST", old}}},
        {"a break at a free name", {"-BREAK", "F.KST"}, "F.TXT: 9 of 9 bytes written (input/output error)",
         {{"S.TXT", "the old S"}, {"C.KST", old}, {"F.TXT", "the new F"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const test::TempDir dir, capture;
        test::write_file(dir / "S.KST", test::container_of({{"S.TXT", "the new S"}}));
        test::write_file(dir / "F.KST", test::container_of({{"F.TXT", "the new F"}}));
        test::write_file(dir / "S.TXT", "the old S");
        test::write_file(dir / "C.KST", old);
        test::write_file(dir / "L", "1 S.TXT");
        const auto run = test::run_dazivari(dir.path(), row.args, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_FAIL_CLOSES", "1", 1);
        });
        test::expect_run(run, test::said({row.said}) + test::kWriteError);
        std::vector<std::string> names{"F.KST", "L", "S.KST"};
        for (const auto& [name, bytes] : row.stands) {
            EXPECT_EQ(test::read_file(dir / name), bytes) << name;
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(test::listing(dir.path()), names);
    }
}

// A file another process puts at the name a run replaces, at the very step
// where it is checked, is left as it is, the name said changed and the
// staged file gone: a member's at the commit (just before the plain form's
// last look, or the exchange), on both backends, which check it
// differently; the container's as the build finds where it lives.
TEST(NewFiles, AFileSwappedInAtTheCheckIsLeftAsItIs) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    struct Row {
        const char* what;
        std::vector<std::string> args;
        const char* name;
        int status;
    };
    const std::vector<Row> rows{{"a member", {"-BREAK", "S.KST"}, "S.TXT", test::kPassedOver},
                                {"the container", {"-BUILD", "C.KST", "L"}, "C.KST", test::kFailed}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const test::TempDir dir, capture;
        test::write_file(dir / "S.KST", test::container_of({{"S.TXT", "the new S"}}));
        test::write_file(dir / "S.TXT", "the old S");
        test::write_file(dir / "C.KST", "the old container");
        test::write_file(dir / "L", "1 S.TXT");
        test::write_file(dir / "RACER", "the racer's file");
        const auto run = test::run_dazivari(dir.path(), row.args, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_SWAP_IN", "RACER", 1);
            ::setenv("DAZIVARI_SWAP_OVER", row.name, 1);
        });
        ASSERT_NE(test::read_file(capture / "sync.log").find("swapped\n"), std::string::npos) << "the racer never came";
        test::expect_run(run, row.status, test::said({std::string(row.name) + ": changed by another process, left as it is"}));
        EXPECT_EQ(test::read_file(dir / row.name), "the racer's file");
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"C.KST", "L", "S.KST", "S.TXT"}));
    }
}

// A copy that fails (a read of the container or of a listed file) is
// discarded, and its hidden name removed only while it holds that copy: one
// that cannot be removed, or whose name cannot be looked at, stays and is
// named; a file another process renamed over the hidden name just before the
// discard is left as it is. The old file is kept in every case. A rebuild on
// the Linux backend writes its container unnamed: nothing is left at all.
TEST(NewFiles, ADiscardedCopyRemovesOnlyItsOwnName) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string member = test::pattern_bytes(70000, 3);
    struct Scenario {
        const char* what;
        std::vector<std::string> args;
        const char* fails;  // whose reads fail, after the first of them
        const char* after;
        const char* replaced;
        std::vector<std::string> said;
        bool named;  // whether the copy has a hidden name while it is written
    };
    const std::vector<Scenario> scenarios{
        {"a break over a file", {"-BREAK", "S.KST"}, "S.KST", "1", "S.TXT",
         {"S.TXT: cut short, 0 of 70000 bytes; kept its old bytes (input/output error)"}, true},
        {"a rebuild", {"-BUILD", "C.KST", "L"}, "A.TXT", "0", "C.KST",
         {"A.TXT: cannot be read (input/output error)", "C.KST: kept its old bytes"}, !test::linux_backend()},
    };
    struct Row {
        const char* what;
        const char* injected;
        bool swapped;  // the racer's file took the hidden name
    };
    const std::vector<Row> rows{{"its removal fails", "DAZIVARI_FAIL_REMOVALS", false},
                                {"its name cannot be looked at", "DAZIVARI_FAIL_LOOKS_AT_HIDDEN", false},
                                {"another file takes its name", "DAZIVARI_SWAP_OVER_HIDDEN", true}};
    for (const Scenario& s : scenarios) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(s.what) + ", " + row.what);
            const test::TempDir dir, capture;
            test::write_file(dir / "S.KST", test::container_of({{"S.TXT", member}}));
            test::write_file(dir / "S.TXT", "the old S");
            test::write_file(dir / "C.KST", "the old container");
            test::write_file(dir / "A.TXT", "abc");
            test::write_file(dir / "L", "1 A.TXT");
            test::write_file(dir / "RACER", "the racer's file");
            const auto run = test::run_dazivari(dir.path(), s.args, [&] {
                test::preload_sync_log(capture / "sync.log");
                ::setenv("DAZIVARI_FAIL_READS_OF", s.fails, 1);
                ::setenv("DAZIVARI_FAIL_READS_AFTER", s.after, 1);
                ::setenv("DAZIVARI_SWAP_IN", "RACER", 1);
                ::setenv(row.injected, "1", 1);
            });
            const std::vector<std::string> hidden = test::hidden_names(dir.path());
            const bool racer_came = test::read_file(capture / "sync.log").find("swapped over the hidden name\n") != std::string::npos;
            EXPECT_EQ(racer_came, s.named && row.swapped);
            EXPECT_EQ(test::read_file(dir / s.replaced), s.replaced == std::string("S.TXT") ? "the old S" : "the old container");
            std::vector<std::string> names{"A.TXT", "C.KST", "L", "S.KST", "S.TXT"};
            if (!racer_came) names.push_back("RACER");
            std::sort(names.begin(), names.end());
            names.insert(names.begin(), hidden.begin(), hidden.end());
            EXPECT_EQ(test::listing(dir.path()), names);
            if (!s.named) {
                EXPECT_EQ(hidden.size(), 0u);
                test::expect_run(run, test::said(s.said) + test::kReadError);
                continue;
            }
            ASSERT_EQ(hidden.size(), 1u);
            std::vector<std::string> said = s.said;
            if (row.swapped) {
                // What another process put there is its own, and stays.
                EXPECT_EQ(test::read_file(dir / hidden[0]), "the racer's file");
                test::expect_run(run, test::said(said) + test::kReadError);
            } else {
                said.push_back(std::string(s.replaced) + ": its unfinished copy could not be removed: " + hidden[0]);
                test::expect_run(run, test::said(said) + test::kWriteError + test::kReadError);
            }
        }
    }
}

// A file a replace displaced that cannot be removed stays under its hidden
// name: the run names it and fails, and the new file stands. Until it was
// named, the run ended with status 0.
TEST(NewFiles, ReplacedFileThatCannotBeRemovedIsNamed) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    const std::string kesto = test::container_of({{"A.TXT", "abc"}, {"B.TXT", "bcd"}});
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> stands;  // by name, once the run is done
        std::size_t displaced;
    };
    const std::vector<Row> rows{
        {"a break over existing files", {"-BREAK", "C.KST"}, {{"A.TXT", "abc"}, {"B.TXT", "bcd"}, {"C.KST", kesto}}, 2},
        {"a rebuild", {"-BUILD", "C.KST", "L"}, {{"A.TXT", "abc"}, {"B.TXT", "bcd"}, {"C.KST", kesto}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const test::TempDir dir, capture;
        test::write_file(dir / "A.TXT", row.args[0] == "-BREAK" ? "an old A" : "abc");
        test::write_file(dir / "B.TXT", row.args[0] == "-BREAK" ? "an old B" : "bcd");
        test::write_file(dir / "L", "2 A.TXT B.TXT");
        test::write_file(dir / "C.KST", row.args[0] == "-BREAK" ? kesto : old);
        const auto run = test::run_dazivari(dir.path(), row.args, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_FAIL_REMOVALS", "1", 1);
        });
        for (const auto& [name, bytes] : row.stands) EXPECT_EQ(test::read_file(dir / name), bytes) << name;
        std::vector<std::string> said;
        const std::vector<std::string> hidden = test::hidden_names(dir.path());
        for (const auto& name : hidden) said.push_back(name + ": left behind, could not be removed (input/output error)");
        // The plain POSIX backend renames over the old file, which leaves no name to remove.
        EXPECT_EQ(hidden.size(), test::linux_backend() ? row.displaced : 0);
        // In the order they were displaced, which is the order of their names' numbers.
        std::sort(said.begin(), said.end(), [](const std::string& a, const std::string& b) {
            return std::stoul(a.substr(a.find('-', 10) + 1)) < std::stoul(b.substr(b.find('-', 10) + 1));
        });
        test::expect_run(run, said.empty() ? "" : test::said(said) + test::kWriteError);
    }
}

// A disk that fails just after the exchange that put a new file in place:
// the old file is put back and kept, and the new one, which can no longer be
// told from another's, stays under its hidden name, said. Until then the
// exchange went on back and forth while no look succeeded, and could end with
// the new file in place, the old one hidden and said to be kept.
TEST(NewFiles, ExchangeThatCannotBeCheckedIsUndone) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    const std::string old = test::container_of({{"OLD.TXT", "an older container"}});
    const std::string made = test::container_of({{"A.TXT", "abc"}});
    struct Row { const char* what; std::vector<std::string> args; std::string name, before, after; };
    for (const Row& row : {Row{"a rebuild", {"-BUILD", "C.KST", "L"}, "C.KST", old, made},
                           Row{"a break over a file", {"-BREAK", "N.KST"}, "A.TXT", "an old A", "abc"}}) {
        SCOPED_TRACE(row.what);
        const test::TempDir dir, capture;
        test::write_file(dir / "L", "1 A.TXT");
        test::write_file(dir / "N.KST", made);
        test::write_file(dir / row.name, row.before);
        if (row.name != "A.TXT") test::write_file(dir / "A.TXT", "abc");
        const auto run = test::run_dazivari(dir.path(), row.args, [&] {
            test::preload_sync_log(capture / "sync.log");
            ::setenv("DAZIVARI_FAIL_LOOKS_AFTER_EXCHANGE", "1", 1);
        });
        if (!test::linux_backend()) {
            // The plain POSIX backend renames over the old file: there is no exchange to check.
            test::expect_run(run, "");
            EXPECT_EQ(test::read_file(dir / row.name), row.after);
            continue;
        }
        const std::vector<std::string> hidden = test::hidden_names(dir.path());
        ASSERT_EQ(hidden.size(), 1u);
        test::expect_run(run, test::said({row.name + ": kept its old bytes (input/output error)",
                                          row.name + ": its unfinished copy could not be removed: " + hidden[0]}) +
                                  test::kWriteError);
        EXPECT_EQ(test::read_file(dir / row.name), row.before);
        EXPECT_EQ(test::read_file(dir / hidden[0]), row.after);
    }
}

}  // namespace
