// What a break says and leaves where members fail or are passed over
// among others: every other member whole, every file its old bytes or its
// member's, the lines in member order, nothing beside.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>

#include "run_support.hpp"

namespace {

namespace fs = test::fs;
using test::Member;

// Everything beneath a directory: each name's kind, mode bits and bytes
// (a link's target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const std::string name = p.lexically_relative(root).string();  // a link itself, not where it leads
        struct stat st {};
        ::lstat(p.c_str(), &st);
        const std::string mode = std::to_string(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            seen[name] = mode + " -> " + fs::read_symlink(p).string();
        } else if (S_ISREG(st.st_mode)) {
            seen[name] = mode + " " + test::read_file(p);
        } else {
            seen[name] = mode;
        }
    }
    return seen;
}

// What a break left: what it said, and the files.
struct Broken {
    test::Run run;
    std::map<std::string, std::string> files;
};

using Lay = std::function<void(const fs::path& work)>;

// Breaks C.KST, as `lay` puts it and whatever else in a fresh work
// directory; `in_child` runs in the child first.
Broken break_in(const Lay& lay, const std::function<void()>& in_child = {}, bool unprivileged = false) {
    test::TempDir outer;
    const fs::path work = outer / "work";
    fs::create_directory(work);
    lay(work);
    const auto child = [&] {
        if (in_child) in_child();
    };
    Broken b;
    b.run = unprivileged ? test::run_unprivileged(work, {"-BREAK", "C.KST"}, child)
                         : test::run_dazivari(work, {"-BREAK", "C.KST"}, child);
    b.files = snapshot(outer.path());
    return b;
}

std::string bytes(std::size_t n, unsigned seed) { return test::pattern_bytes(n, seed); }
std::string numbered(char prefix, unsigned i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%u.BIN", prefix, i);
    return name;
}
// Whether the snapshot's entry for `name` holds exactly `content`.
bool holds(const Broken& b, const std::string& name, const std::string& content) {
    const auto there = b.files.find("work/" + name);
    return there != b.files.end() && there->second.ends_with(std::string(" ").append(content));
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Members of every size the copy meets: empty, read from the window, in
// one chunk, in several.
std::vector<Member> many_sizes() {
    std::vector<Member> m;
    const std::size_t sizes[] = {3 * kMiB, 0,         1,          1000,       64 * kKiB, 64 * kKiB + 1,
                                 200000,   300001,    400 * kKiB, 450 * kKiB, 500 * kKiB, kMiB,
                                 kMiB + 1, 17,        2 * kMiB + 5, 90 * kKiB, 5,        700 * kKiB, 0};
    unsigned i = 0;
    for (const std::size_t n : sizes) {
        m.push_back({numbered('S', i), bytes(n, i + 1)});
        ++i;
    }
    return m;
}

const auto container = [](const std::vector<Member>& members) {
    return [kesto = test::container_of(members)](const fs::path& w) { test::write_file(w / "C.KST", kesto); };
};

// Unsafe names, directory parts, links into and out of the directory: each
// passed over is said in member order, and a link in a directory part that
// stays beneath is followed on every backend: the later of two members that
// are one file through a link wins.
TEST(BreakAmongOthers, HostileNamesAndLinks) {
    SKIP_UNDER_EMULATOR("links (wine shows none)");
    const std::vector<Member> hostile{{"BIG.BIN", bytes(500 * kKiB, 1)},
                                      {"SUB", bytes(9 * kKiB, 14)},
                                      {"../OUT.BIN", bytes(10 * kKiB, 2)},
                                      {"/proc/B", bytes(10, 3)},
                                      {"A\\..\\..\\B", bytes(20 * kKiB, 4)},
                                      {"", bytes(10 * kKiB, 5)},
                                      {"SUB\\", bytes(7, 6)},
                                      {"SUB\\IN.BIN", bytes(30 * kKiB, 7)},
                                      {"LNK\\IN.BIN", bytes(20 * kKiB, 8)},
                                      {"NO\\X.BIN", bytes(10 * kKiB, 9)},
                                      {"OUTL\\Z.BIN", bytes(10 * kKiB, 10)},
                                      {"BIG2.BIN", bytes(500 * kKiB, 11)},
                                      {"Q.BIN", bytes(15 * kKiB, 12)},
                                      {"DOT\\Q.BIN", bytes(25 * kKiB, 13)},
                                      {"LAST.BIN", bytes(300 * kKiB, 15)}};
    const Broken b = break_in([&](const fs::path& w) {
        container(hostile)(w);
        fs::create_directory(w / "SUB");
        test::write_file(w / "SUB" / "IN.BIN", "the older IN.BIN");
        test::write_file(w / "Q.BIN", "the older Q.BIN");
        fs::create_directory_symlink("SUB", w / "LNK");
        fs::create_directory_symlink("..", w / "OUTL");
        fs::create_directory_symlink(".", w / "DOT");
    });
    test::expect_run(b.run, test::said({"SUB: not a regular file", "../OUT.BIN: unsafe name", "/proc/B: no such directory",
                                        "A\\..\\..\\B: unsafe name", ": empty name", "SUB\\: empty name",
                                        "NO\\X.BIN: no such directory", "OUTL\\Z.BIN: no such directory"}));
    const auto member_bytes = [&](const char* name) {
        return std::find_if(hostile.begin(), hostile.end(), [&](const Member& m) { return m.name == name; })->bytes;
    };
    EXPECT_TRUE(holds(b, "SUB/IN.BIN", member_bytes("LNK\\IN.BIN")));
    EXPECT_TRUE(holds(b, "Q.BIN", member_bytes("DOT\\Q.BIN")));
    for (const char* name : {"BIG.BIN", "BIG2.BIN", "LAST.BIN"}) EXPECT_TRUE(holds(b, name, member_bytes(name))) << name;
    EXPECT_FALSE(b.files.contains("OUT.BIN"));
    EXPECT_EQ(b.files.size(), 11u);  // work, C.KST, SUB, SUB/IN.BIN, the three links, Q.BIN and the three large members
}

// Members of one name, one over an existing file: the last of them is the
// file; a name that differs only in case is a file of its own here.
TEST(BreakAmongOthers, TheLastOfOneNameIsTheFile) {
    const std::vector<Member> duplicates{{"D.BIN", bytes(500 * kKiB, 1)}, {"D.BIN", bytes(5, 2)},
                                         {"X.BIN", bytes(30 * kKiB, 3)},  {"X.BIN", bytes(3, 4)},
                                         {"d.bin", bytes(7 * kKiB, 5)},   {"D.BIN", bytes(100 * kKiB, 6)},
                                         {"D.BIN", bytes(500 * kKiB, 7)}, {"D.BIN", bytes(9, 8)}};
    const Broken b = break_in([&](const fs::path& w) {
        container(duplicates)(w);
        test::write_file(w / "D.BIN", "the older D.BIN");
    });
    test::expect_run(b.run, "");
    EXPECT_TRUE(holds(b, "D.BIN", bytes(9, 8)));
    EXPECT_TRUE(holds(b, "X.BIN", bytes(3, 4)));
    // Windows finds files whatever their case.
    if (!test::under_emulator()) {
        EXPECT_TRUE(holds(b, "d.bin", bytes(7 * kKiB, 5)));
    }
}

// In the child: files may grow to `bytes`, and SIGXFSZ at its default.
std::function<void()> file_size_limit(rlim_t limit) {
    return [limit] {
        std::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit l{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &l);
    };
}

// One member that cannot be written, among others: every other member is
// whole and the run fails. A file size limit stands in for a full disk: a
// full file system would need a mount of the test's own, and the one the
// tests may use cannot be filled without taking space from everything else
// on it.
TEST(BreakAmongOthers, AFailedMemberCostsNoOther) {
    SKIP_UNDER_EMULATOR("Unix resource limits and other users (they bind wine itself)");
    const auto members = many_sizes();
    const std::string kesto = test::container_of(members);
    const auto base = [&](const fs::path& w) {
        test::write_file(w / "C.KST", kesto);
        fs::permissions(w, fs::perms::all);
    };
    struct Case {
        const char* what;
        std::string failing;  // the one member that fails; empty: those above the limit
        Lay lay;
        std::function<void()> in_child;
        bool unprivileged;
    };
    const std::vector<Case> cases{
        {"a directory at a large member's name", members[10].name,
         [&](const fs::path& w) {
             base(w);
             fs::create_directory(w / members[10].name);
         },
         {}, false},
        {"a read-only file at a large member's name, as an ordinary user", members[8].name,
         [&](const fs::path& w) {
             base(w);
             test::write_file(w / members[8].name, "read-only");
             fs::permissions(w / members[8].name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         {}, true},
        {"a file size limit that members above 256 KiB pass", "", base, file_size_limit(256 * kKiB), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Broken b = break_in(c.lay, c.in_child, c.unprivileged);
        // Passed over by name, or a write error under the limit.
        EXPECT_EQ(b.run.status, c.failing.empty() ? test::kFailed : test::kPassedOver);
        for (const Member& m : members) {
            const bool fails = c.failing.empty() ? m.bytes.size() > 256 * kKiB : m.name == c.failing;
            if (!fails) {
                EXPECT_TRUE(holds(b, m.name, m.bytes)) << m.name;
            }
        }
    }
}

// Memory that runs out at any point of a break over existing files: the
// run says so and fails, and every file holds its old bytes or its
// member's, nothing stands beside them.
TEST(BreakAmongOthers, MemoryRunningOutAnywhereLeavesEachFileOldOrNew) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    if (test::sanitized_build()) GTEST_SKIP() << "the sanitizer's allocator is the program's: the library leaves malloc alone";
    std::vector<Member> members;
    for (unsigned i = 0; i < 60; ++i) members.push_back({numbered('W', i), bytes(100 + 7 * i, i)});
    members.insert(members.begin() + 30, {"BIG.BIN", bytes(300 * kKiB, 99)});
    const std::string kesto = test::container_of(members);
    const Lay lay = [&](const fs::path& w) {
        test::write_file(w / "C.KST", kesto);
        for (const Member& m : members) test::write_file(w / m.name, "an older file");
    };
    const test::TempDir capture;
    const fs::path log = capture / "sync.log";
    bool ran_out = false;
    // From the first allocation to past the last; a bounded number of runs.
    for (int from = 0; from <= 200; from += 5) {
        SCOPED_TRACE("no memory from allocation " + std::to_string(from));
        const Broken b = break_in(lay, [from, &log] {
            test::preload_sync_log(log);
            ::setenv("DAZIVARI_NO_MEMORY_FROM", std::to_string(from).c_str(), 1);
        });
        if (b.run.status != 0) {
            ran_out = true;
            test::expect_run(b.run, test::kFailed, "\nMemory error!\nExitting...\n");
        }
        EXPECT_EQ(b.files.size(), members.size() + 2);  // the members, the container, the work directory
        for (const Member& m : members)
            EXPECT_TRUE(holds(b, m.name, m.bytes) || (b.run.status != 0 && holds(b, m.name, "an older file"))) << m.name;
    }
    EXPECT_TRUE(ran_out) << DAZIVARI_SYNC_LOG_LIBRARY << " made no allocation fail";
}

// In the child: at most `count` descriptors, only the standard three open.
std::function<void()> descriptor_limit(rlim_t count) {
    return [count] {
        ::close_range(3, ~0U, 0);
        const struct rlimit limit{count, count};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };
}

// Under each descriptor limit, from one that lets nothing be made to one
// that lets every member be: each file its old bytes or its member's,
// nothing beside, a failure said with status 2.
TEST(BreakAmongOthers, UnderEachDescriptorLimitEachFileOldOrNew) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    std::vector<Member> members;
    for (unsigned i = 0; i < 24; ++i) members.push_back({numbered('M', i), bytes(70 * kKiB + 999 * i, i)});
    const std::string kesto = test::container_of(members);
    const Lay lay = [&](const fs::path& w) {
        test::write_file(w / "C.KST", kesto);
        for (std::size_t i = 0; i < members.size(); i += 3) test::write_file(w / members[i].name, "an older file");
    };
    for (rlim_t n = 4; n <= 40; n += 3) {
        SCOPED_TRACE("ulimit -n " + std::to_string(n));
        const Broken b = break_in(lay, descriptor_limit(n));
        EXPECT_TRUE(b.run.status == 0 || (b.run.status == test::kFailed && !b.run.out.empty())) << b.run.out;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member& m = members[i];
            const bool old_there = i % 3 == 0 && holds(b, m.name, "an older file");
            EXPECT_TRUE(holds(b, m.name, m.bytes) || old_there || (b.run.status != 0 && !b.files.contains("work/" + m.name)))
                << m.name;
        }
        for (const auto& [name, what] : b.files) EXPECT_FALSE(name.find(".dazivari-") != std::string::npos) << name;
    }
    // The widest limit lets every member be made.
    const Broken b = break_in(lay, descriptor_limit(40));
    EXPECT_EQ(b.run.status, 0) << b.run.out;
    for (const Member& m : members) EXPECT_TRUE(holds(b, m.name, m.bytes)) << m.name;
}

}  // namespace
