// A break whose copies run on workers ends as a break by one: the same
// lines in the same order, the same status, the same files.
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
using test::RawEntry;

// Everything beneath a directory: each name's kind, mode bits and bytes
// (a link's target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const std::string name = fs::relative(p, root).string();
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

// Breaks C.KST, as `lay` puts it and whatever else in a fresh work directory,
// with `workers` copying; `in_child` runs in the child first.
Broken break_with(const char* workers, const Lay& lay, const std::function<void()>& in_child = {},
                  bool unprivileged = false) {
    test::TempDir outer;
    const fs::path work = outer / "work";
    fs::create_directory(work);
    lay(work);
    const auto child = [&] {
        ::setenv("DAZIVARI_WORKERS", workers, 1);
        if (in_child) in_child();
    };
    Broken b;
    b.run = unprivileged ? test::run_unprivileged(work, {"-BREAK", "C.KST"}, child)
                         : test::run_dazivari(work, {"-BREAK", "C.KST"}, child);
    b.files = snapshot(outer.path());
    return b;
}

struct Both {
    Broken one;
    Broken four;
};

// Four workers against one, on the same layout and limits; what each left.
Both expect_as_one_worker(const std::string& row, const Lay& lay, const std::function<void()>& in_child = {},
                          bool unprivileged = false) {
    SCOPED_TRACE(row);
    const Broken one = break_with("1", lay, in_child, unprivileged);
    const Broken four = break_with("4", lay, in_child, unprivileged);
    EXPECT_EQ(four.run.status, one.run.status);
    EXPECT_EQ(four.run.out, one.run.out);
    EXPECT_EQ(four.run.err, one.run.err);
    EXPECT_EQ(four.files.size(), one.files.size());
    for (const auto& [name, what] : one.files) {
        const auto there = four.files.find(name);
        if (there == four.files.end()) {
            ADD_FAILURE() << name << " is missing after the break by four";
        } else if (there->second != what) {
            ADD_FAILURE() << name << " differs after the break by four (" << there->second.size() << " against "
                          << what.size() << " bytes of description)";
        }
    }
    return {one, four};
}

std::string bytes(std::size_t n, unsigned seed) { return test::pattern_bytes(n, seed); }
std::string numbered(char prefix, unsigned i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%u.BIN", prefix, i);
    return name;
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Members up to half the heap's chunk go to workers; what follows them is
// made and said while they copy, and three in a row need more than the heap.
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

TEST(Workers, EndAsOneWorkerEnds) {
    struct Case {
        const char* what;
        bool links;  // needs links, which the emulator cannot show
        Lay lay;
    };
    const auto container = [](const std::vector<Member>& members) {
        return [kesto = test::container_of(members)](const fs::path& w) { test::write_file(w / "C.KST", kesto); };
    };
    const auto sizes = many_sizes();
    // A member that workers copy for a while keeps the small ones after it
    // in flight, each made and copied, waiting to be finished in order; its
    // block leaves room for theirs.
    const std::vector<Member> duplicates{{"D.BIN", bytes(500 * kKiB, 1)}, {"D.BIN", bytes(5, 2)},
                                         {"X.BIN", bytes(30 * kKiB, 3)},  {"X.BIN", bytes(3, 4)},
                                         {"d.bin", bytes(7 * kKiB, 5)},   {"D.BIN", bytes(100 * kKiB, 6)},
                                         {"D.BIN", bytes(500 * kKiB, 7)}, {"D.BIN", bytes(9, 8)}};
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
    // Three of five entries, the last two members' data beyond the end.
    std::string cut_directory = test::raw_container(
        5, {{"A.BIN", 0, 300000}, {"B.BIN", 300000, 5}, {"C.BIN", 300005, 200000}}, bytes(500005, 1));
    // Small members made whole by workers from the read window, over a
    // megabyte of them: the window moves on many times while they are in flight.
    std::vector<Member> small;
    for (unsigned i = 0; i < 120; ++i) small.push_back({numbered('W', i), bytes(i % 7 == 0 ? 60 * kKiB : 900 + 31 * i, i)});
    // A member a worker copies, then one larger than half the heap, which
    // the main thread copies with a block it must take while the worker may
    // not have taken its own yet; an empty member in a directory before them
    // gives the main thread's block back.
    std::vector<Member> after_workers;
    for (unsigned i = 0; i < 8; ++i) {
        after_workers.push_back({"SUB\\" + numbered('E', i), ""});
        after_workers.push_back({numbered('W', i), bytes(100 * kKiB + i, i)});
        after_workers.push_back({numbered('L', i), bytes(kMiB + 1, i)});
    }
    const std::string whole = test::container_of(sizes);
    const std::string cut_data = whole.substr(0, whole.size() - 500 * kKiB);
    const std::vector<Case> cases{
        {"members of many sizes into an empty directory", false, container(sizes)},
        {"members of many sizes over existing files", false,
         [&](const fs::path& w) {
             container(sizes)(w);
             for (std::size_t i = 0; i < sizes.size(); i += 2) test::write_file(w / sizes[i].name, "an older file");
             fs::permissions(w / sizes[2].name, fs::perms::owner_read);
         }},
        {"many small members over existing files", false,
         [&](const fs::path& w) {
             container(small)(w);
             for (std::size_t i = 0; i < small.size(); i += 3) test::write_file(w / small[i].name, "an older file");
         }},
        {"a large member after one a worker copies", false,
         [&](const fs::path& w) {
             container(after_workers)(w);
             fs::create_directory(w / "SUB");
         }},
        {"duplicate names, one over an existing file", false,
         [&](const fs::path& w) {
             container(duplicates)(w);
             test::write_file(w / "D.BIN", "the older D.BIN");
         }},
        {"unsafe names, directory parts, links into and out of the directory", true,
         [&](const fs::path& w) {
             container(hostile)(w);
             fs::create_directory(w / "SUB");
             test::write_file(w / "SUB" / "IN.BIN", "the older IN.BIN");
             test::write_file(w / "Q.BIN", "the older Q.BIN");
             fs::create_directory_symlink("SUB", w / "LNK");
             fs::create_directory_symlink("..", w / "OUTL");
             fs::create_directory_symlink(".", w / "DOT");
         }},
        {"a directory cut short", false,
         [&](const fs::path& w) { test::write_file(w / "C.KST", cut_directory); }},
        {"data cut short", false, [&](const fs::path& w) { test::write_file(w / "C.KST", cut_data); }},
    };
    for (const Case& c : cases) {
        if (c.links && test::under_emulator()) continue;  // wine shows no links: see doc/hacking.md
        const Both both = expect_as_one_worker(c.what, c.lay);
        if (!c.links) continue;
        // What both must say of the hostile names; links in a directory
        // part that stay beneath are followed on every backend, and the later
        // of two members that are one file through a link wins.
        const bool follows = true;
        std::vector<std::string> lines{"SUB: not a regular file", "../OUT.BIN: unsafe name", "/proc/B: unsafe name",
                                       "A\\..\\..\\B: unsafe name", ": empty name", "SUB\\: empty name"};
        if (!follows) lines.push_back("LNK\\IN.BIN: no such directory");
        lines.push_back("NO\\X.BIN: no such directory");
        lines.push_back("OUTL\\Z.BIN: no such directory");
        if (!follows) lines.push_back("DOT\\Q.BIN: no such directory");
        test::expect_run(both.one.run, test::said(lines));
        const auto member_bytes = [&](const char* name) {
            return std::find_if(hostile.begin(), hostile.end(), [&](const Member& m) { return m.name == name; })->bytes;
        };
        // Appended, not added: GCC 12 warns falsely of an overlap in `" " + string` here.
        EXPECT_TRUE(both.four.files.at("work/SUB/IN.BIN")
                        .ends_with(std::string(" ").append(member_bytes(follows ? "LNK\\IN.BIN" : "SUB\\IN.BIN"))));
        EXPECT_TRUE(both.four.files.at("work/Q.BIN")
                        .ends_with(std::string(" ").append(member_bytes(follows ? "DOT\\Q.BIN" : "Q.BIN"))));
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

// One member that cannot be written, among others copied beside it: every
// other member is whole, as a break by one leaves it. A file size limit
// stands in for a full disk: a full file system would need a mount of the
// test's own, and the one the tests may use cannot be filled without taking
// space from everything else on it.
TEST(Workers, AFailedMemberCostsNoOther) {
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
        // And that is every other member whole.
        const Broken four = expect_as_one_worker(c.what, c.lay, c.in_child, c.unprivileged).four;
        EXPECT_EQ(four.run.status, 1) << c.what;
        for (const Member& m : members) {
            const bool fails = c.failing.empty() ? m.bytes.size() > 256 * kKiB : m.name == c.failing;
            if (fails) continue;
            const auto there = four.files.find("work/" + m.name);
            EXPECT_TRUE(there != four.files.end() && there->second.ends_with(" " + m.bytes)) << c.what << ": " << m.name;
        }
    }
}

// A worker that runs short of descriptors or memory while it makes a small
// member gives the member back, and the main thread makes it again once the
// others are done: nothing of the first try is said or left. A preloaded
// library makes the first files workers create, or the first allocations
// they make, fail as at a tight limit.
TEST(Workers, AMemberAWorkerRanShortForIsMadeAgain) {
    SKIP_UNDER_EMULATOR("LD_PRELOAD (wine, not the program, makes the system calls)");
    std::vector<Member> members;
    for (unsigned i = 0; i < 40; ++i) members.push_back({numbered('W', i), bytes(500 + 61 * i, i)});
    const std::string kesto = test::container_of(members);
    // Replaced files among new ones: a replacing worker allocates its hidden name.
    const Lay lay = [&](const fs::path& w) {
        test::write_file(w / "C.KST", kesto);
        for (std::size_t i = 0; i < members.size(); i += 3) test::write_file(w / members[i].name, "an older file");
    };
    struct Shortage { const char* knob; const char* said; };
    for (const Shortage shortage : {Shortage{"DAZIVARI_SHORT_ON_WORKERS", "short on a worker"},
                                    Shortage{"DAZIVARI_NO_MEMORY_ON_WORKERS", "no memory on a worker"}}) {
        SCOPED_TRACE(shortage.knob);
        // A sanitizer's allocator is the program's: the library leaves malloc alone there.
        if (std::string_view(shortage.knob) == "DAZIVARI_NO_MEMORY_ON_WORKERS" && test::sanitized_build()) continue;
        const test::TempDir capture;
        const fs::path log = capture / "short.log";
        constexpr int kShortages = 5;
        const auto short_on_workers = [&log, &shortage] {
            test::preload_sync_log(log);
            ::setenv(shortage.knob, std::to_string(kShortages).c_str(), 1);
        };
        const Broken four = expect_as_one_worker(shortage.said, lay, short_on_workers).four;
        test::expect_run(four.run, "");
        for (const Member& m : members) EXPECT_TRUE(four.files.at("work/" + m.name).ends_with(std::string(" ").append(m.bytes))) << m.name;
        // The workers did run short: only the break by four has threads that make files.
        const std::string said = test::read_file(log);
        std::size_t shortages = 0;
        for (std::size_t at = said.find(shortage.said); at != std::string::npos; at = said.find(shortage.said, at + 1))
            ++shortages;
        EXPECT_EQ(shortages, static_cast<std::size_t>(kShortages)) << DAZIVARI_SYNC_LOG_LIBRARY << " made no shortage";
    }
}

// Memory that runs out at any point of a break by four, while workers
// replace files beside the main thread: the run says so and fails, and every
// file holds its old bytes or its member's, nothing stands beside them.
// Workers that ran short at the same moment once freed the room kept for
// the failure twice, and the run aborted, leaving staged files behind.
TEST(Workers, MemoryRunningOutAnywhereLeavesEachFileOldOrNew) {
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
        const Broken four = break_with("4", lay, [from, &log] {
            test::preload_sync_log(log);
            ::setenv("DAZIVARI_NO_MEMORY_FROM", std::to_string(from).c_str(), 1);
        });
        if (four.run.status != 0) {
            ran_out = true;
            test::expect_run(four.run, 1, "\nMemory error!\nExitting...\n");
        }
        EXPECT_EQ(four.files.size(), members.size() + 2);  // the members, the container, the work directory
        for (const Member& m : members) {
            const auto found = four.files.find("work/" + m.name);
            const std::string there = found != four.files.end() ? found->second : "missing";
            EXPECT_TRUE(there.ends_with(std::string(" ").append(m.bytes)) || (four.run.status != 0 && there.ends_with(" an older file")))
                << m.name;
        }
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
// that lets every member in flight, the break by four is the break by one.
TEST(Workers, UnderATightDescriptorLimitEndAsOneWorkerEnds) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    std::vector<Member> members;
    for (unsigned i = 0; i < 24; ++i) members.push_back({numbered('M', i), bytes(70 * kKiB + 999 * i, i)});
    const std::string kesto = test::container_of(members);
    const Lay lay = [&](const fs::path& w) {
        test::write_file(w / "C.KST", kesto);
        for (std::size_t i = 0; i < members.size(); i += 3) test::write_file(w / members[i].name, "an older file");
    };
    for (rlim_t n = 4; n <= 40; ++n) expect_as_one_worker("ulimit -n " + std::to_string(n), lay, descriptor_limit(n));
    // The widest limit lets every member be made.
    const Broken four = break_with("4", lay, descriptor_limit(40));
    EXPECT_EQ(four.run.status, 0) << four.run.out;
}

}  // namespace
