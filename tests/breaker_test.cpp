#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "kesto/breaker.hpp"
#include "kesto/heap.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

class Breaker : public testing::Test {
protected:
    test::TempDir dir;
    // Declared after `dir`, whose path it needs, and so destroyed before it. The tests can use
    // bare file names because of it.
    test::ScopedCwd cwd{dir.path()};
};

TEST_F(Breaker, CopiesInChunksOfTheRoomLeft) {
    // The member does not fit the heap whole: only chunks of the room left
    // (20000 of 30000) bring it out.
    const std::string member = test::pattern_bytes(35000);
    test::write_file("C.KST", test::container_of({{"BIG.BIN", member}}));
    // 35000 bytes need at least two chunks of 20000 here, so the test also covers the step from
    // one chunk to the next.
    test::ScopedHeapCapacity cap(30000);
    const Outcome o = break_kesto("C.KST");
    EXPECT_FALSE(o.write_failed || o.read_failed);
    EXPECT_EQ(test::read_file("BIG.BIN"), member);
    // All the capacity is free again, so the break gave back its buffer.
    EXPECT_EQ(heap::free_memory(), 30000u);
}

TEST_F(Breaker, MemberWithoutABufferIsAFailureAndTheRestGoOn) {
    test::write_file("OLD.BIN", "old content");
    // Both 8000-byte members are too big for the 5000 bytes of heap, one over an existing file and
    // one under a new name, because the two cases leave different results. S.TXT needs only 5
    // bytes and must still come out.
    test::write_file("C.KST", test::container_of({{"OLD.BIN", test::pattern_bytes(8000)},
                                                  {"NEW.BIN", test::pattern_bytes(8000, 2)}, {"S.TXT", "small"}}));
    test::ScopedHeapCapacity cap(5000);  // below the reserve: a member needs its whole size
    const Outcome o = break_kesto("C.KST");
    EXPECT_TRUE(o.write_failed);
    EXPECT_EQ(test::read_file("OLD.BIN"), "old content");  // kept: the member could not be written whole
    EXPECT_EQ(test::read_file("NEW.BIN"), "");             // made, and left empty
    EXPECT_EQ(test::read_file("S.TXT"), "small");
    // The failed members must not leave any of the heap taken.
    EXPECT_EQ(heap::free_memory(), 5000u);
}

TEST_F(Breaker, HeldBufferCountsAsRoomForTheNextMember) {
    // After an empty member no block is held, the next takes all the room,
    // and the one after must still get a chunk.
    const std::string big = test::pattern_bytes(25000);
    test::write_file("C.KST", test::container_of({{"E", ""}, {"BIG", big}, {"N", "next member"}}));
    test::ScopedHeapCapacity cap(30000);
    break_kesto("C.KST");
    EXPECT_EQ(test::read_file("E"), "");
    EXPECT_EQ(test::read_file("BIG"), big);
    EXPECT_EQ(test::read_file("N"), "next member");
}

TEST_F(Breaker, ReplacedMemberKeepsThePermissionBitsOfTheFileItReplaces) {
    // A file made afresh under the common umask 022 gets 0644, which is not in this list, so no
    // mode here can be right by accident. 0606 also catches a mode that is merely passed when the
    // file is created: the umask would turn it into 0604.
    for (const mode_t mode : {0600u, 0604u, 0640u, 0606u}) {
        test::write_file("F", "old bytes");
        ASSERT_EQ(::chmod("F", mode), 0);
        test::write_file(dir / "C.KST", test::container_of({{"F", "member bytes"}}));
        const Outcome o = break_kesto("C.KST");
        EXPECT_TRUE(o.passed_over.empty() && !o.write_failed && !o.read_failed) << std::oct << mode;
        EXPECT_EQ(test::read_file("F"), "member bytes") << std::oct << mode;
        struct stat st {};
        ASSERT_EQ(::stat("F", &st), 0);
        // The mask drops the file type and keeps the permission bits together with the set-id and
        // sticky bits, so a stray one of those would fail too.
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
}

TEST_F(Breaker, ExistingFileKeptWhenItsMemberIsShort) {
    // Each member's bytes run past the end of the container, by a little or
    // by far, or lie wholly beyond it; large ones are copied chunk by chunk.
    struct Case { const char* name; std::uint32_t there; std::uint32_t size; };
    const Case cases[] = {
        {"small", 10, 100},
        {"larger_than_a_window", 100000, 300000},
        {"larger_than_the_buffer", 2000000, 3000000},
        {"all_beyond", 0, 50},
        {"largest_size", 7, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        test::write_file("OLD", "old bytes");
        ASSERT_EQ(::chmod("OLD", 0640), 0);
        const std::uint32_t offset = c.there == 0 ? 10 : 0;
        test::write_file("C.KST", test::raw_container(2, {{"NEXT", 0, 4}, {"OLD", offset, c.size}},
                                                      "next" + test::pattern_bytes(c.there)));
        const Outcome o = break_kesto("C.KST");
        EXPECT_TRUE(o.read_failed) << c.name;
        EXPECT_FALSE(o.write_failed) << c.name;
        ASSERT_EQ(o.passed_over.size(), 1u) << c.name;
        EXPECT_EQ(o.passed_over[0].name, "OLD") << c.name;
        EXPECT_EQ(o.passed_over[0].reason, Reason::cut_short_kept) << c.name;
        const std::uint64_t data_area = 4 + c.there;  // "next", then the member's bytes that are there
        EXPECT_EQ(o.passed_over[0].count, data_area > offset ? data_area - offset : 0) << c.name;
        EXPECT_EQ(o.passed_over[0].of, c.size) << c.name;
        EXPECT_EQ(test::read_file("OLD"), "old bytes") << c.name;
        EXPECT_EQ(test::read_file("NEXT"), "next") << c.name;
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"C.KST", "NEXT", "OLD"})) << c.name;
    }
}

// A break that runs out of descriptors failed to write; it did not find a
// member it should pass over.
TEST_F(Breaker, RunningOutOfDescriptorsIsAWriteFailure) {
    test::write_file("C.KST", test::container_of({{"M", "member"}}));
    // The limit belongs to a process, so lowering it in a child leaves the test runner with its
    // own. The child reports through its exit status alone.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Room for exactly one more descriptor: the container's.
        int free_slots = 0, limit = 0;
        // Finds the lowest free descriptor and sets the limit just above it. With 0 to 2 open and
        // 3 free, `limit` becomes 4: the container takes 3 and the next open fails.
        for (int fd = 0; free_slots < 1; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++free_slots;
            limit = fd + 1;
        }
        struct rlimit rl {};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = static_cast<rlim_t>(limit);
        // 100 cannot be confused with the result below, which uses only the four lowest bits.
        // `_exit` also runs no destructors, so the child leaves the fixture's directory to the
        // parent.
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(100);
        const Outcome o = break_kesto("C.KST");
        // The one line names the member and the system's reason: no pass-over.
        const bool said = o.passed_over.size() == 1 && o.passed_over[0].name == "M" &&
                          o.passed_over[0].cause == Error::too_many_open;
        ::_exit((o.write_failed ? 1 : 0) | (said ? 0 : 2) | (o.read_failed ? 4 : 0) | (o.refused ? 8 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exactly 1 means that the write failure was reported, the one line named M with the right
    // cause, and neither a read failure nor a refusal was set.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "1 write failed, 2 passed over, 4 read failed, 8 refused";
    // M must not exist, not even as an empty file.
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"C.KST"}));
}

}  // namespace

namespace {

using namespace kesto;

// What stands outside the work directory, byte for byte and kind by kind.
std::map<std::string, std::string> snapshot(const test::fs::path& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& e : test::fs::recursive_directory_iterator(dir)) {
        const auto rel = e.path().lexically_relative(dir).string();
        // The link test comes first because `is_regular_file` follows links and would record the
        // target's bytes as the link's own. A FIFO ends up as "other" and is never opened, which
        // could block.
        if (e.is_symlink()) seen[rel] = "link to " + test::fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) seen[rel] = test::read_file(e.path());
        else seen[rel] = e.is_directory() ? "directory" : "other";
    }
    return seen;
}

// What should become of a member whose path meets a planted link. `replaced`: the link itself
// gives way to a plain file. `passed_over`: nothing is written. `followed_inside`: the file lands
// where the link points, within the work directory.
enum class Outcome8 { replaced, passed_over, followed_inside };

struct Planted {
    const char* member;                 // the member's name
    std::function<void(const test::fs::path& work, const test::fs::path& out)> plant;
    Outcome8 outcome;
    const char* followed_to = nullptr;  // where a followed member lands, from the work directory
};

// `name` in `work` leads to REAL through `links` links in all, each a hop.
void plant_chain(const test::fs::path& work, const std::string& name, int links) {
    const auto hop = [&](int k) { return name + std::to_string(k); };
    test::fs::create_directories(work / "links");
    test::fs::create_symlink("links/" + hop(links - 2), work / name);
    for (int k = links - 2; k > 0; --k) test::fs::create_symlink(hop(k - 1), work / "links" / hop(k));
    test::fs::create_symlink("../REAL", work / "links" / hop(0));
}

// The directory part of a member is resolved alike by openat2 and by the
// walk one part at a time (the plain POSIX backend's, and Linux's where the
// kernel lacks openat2): a link is followed while it stays beneath.
class PlantedLinks : public testing::TestWithParam<bool> {};

TEST_P(PlantedLinks, NothingOutsideChangesAndEachMemberIsWhereItBelongs) {
    const bool openat2 = GetParam();
    if (openat2 && !test::kernel_has_openat2()) GTEST_SKIP() << "this backend or kernel has no openat2";
    const test::ScopedFacilities facilities(Facilities{openat2, true, true, true});
    test::TempDir outer;
    const auto work = outer / "work", out = outer / "out";
    test::fs::create_directories(work / "sub" / "data");
    test::fs::create_directories(work / "REAL");
    test::fs::create_directories(out);
    test::write_file(out / "victim", "victim bytes");
    test::write_file(out / "hl", "hard linked bytes");
    test::write_file(out / "F", "outside F");
    ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0644), 0);

    namespace fs = test::fs;
    const std::vector<Planted> rows{
        {"REL.TXT", [](auto& w, auto&) { fs::create_symlink("../out/victim", w / "REL.TXT"); }, Outcome8::replaced},
        {"ABS.TXT", [](auto& w, auto& o) { fs::create_symlink(o / "victim", w / "ABS.TXT"); }, Outcome8::replaced},
        {"DANGLING", [](auto& w, auto&) { fs::create_symlink("../out/new", w / "DANGLING"); }, Outcome8::replaced},
        {"D/F", [](auto& w, auto&) { fs::create_symlink("../out", w / "D"); }, Outcome8::passed_over},
        {"ABSD/F", [](auto& w, auto& o) { fs::create_symlink(o, w / "ABSD"); }, Outcome8::passed_over},
        // Absolute, even to a directory beneath; beside it a tree that spells
        // the same path beneath, which a walk that dropped the leading "/" enters.
        {"ABSIN/F", [](auto& w, auto&) {
             fs::create_symlink(w / "REAL", w / "ABSIN");
             fs::create_directories(w / (w / "REAL").relative_path());
         }, Outcome8::passed_over},
        // Each link stays inside alone; only together do they leave.
        {"CHAIN/F", [](auto& w, auto&) {
             fs::create_symlink("sub/next", w / "CHAIN");
             fs::create_symlink("../../out", w / "sub" / "next");
         }, Outcome8::passed_over},
        // Out and back in is out; beside it a tree beneath that the target
        // spells without its "..", which a walk that stayed at the top enters.
        {"UPIN/F", [](auto& w, auto&) {
             fs::create_symlink("../work/REAL", w / "UPIN");
             fs::create_directories(w / "work" / "REAL");
         }, Outcome8::passed_over},
        {"LOOP/F", [](auto& w, auto&) { fs::create_symlink("LOOP", w / "LOOP"); }, Outcome8::passed_over},
        {"DATA/X.TXT", [](auto& w, auto&) { fs::create_symlink("sub/data", w / "DATA"); },
         Outcome8::followed_inside, "sub/data/X.TXT"},
        {"IN/K.TXT", [](auto& w, auto&) { fs::create_symlink("REAL", w / "IN"); },
         Outcome8::followed_inside, "REAL/K.TXT"},
        {"BACK/B.TXT", [](auto& w, auto&) { fs::create_symlink("sub/../REAL/", w / "BACK"); },
         Outcome8::followed_inside, "REAL/B.TXT"},
        // As many links as the kernel follows in one path, and one more.
        {"C/F40", [](auto& w, auto&) { plant_chain(w, "C", 40); }, Outcome8::followed_inside, "REAL/F40"},
        {"E/F41", [](auto& w, auto&) { plant_chain(w, "E", 41); }, Outcome8::passed_over},
        {"HARD.TXT", [](auto& w, auto& o) { fs::create_hard_link(o / "hl", w / "HARD.TXT"); }, Outcome8::replaced},
        {"NULL", [](auto& w, auto&) { fs::create_symlink("/dev/null", w / "NULL"); }, Outcome8::replaced},
        {"FIFO", [](auto& w, auto&) { fs::create_symlink("../out/fifo", w / "FIFO"); }, Outcome8::replaced},
    };
    std::vector<test::Member> members{{"PLAIN.TXT", "a plain member"}};
    for (const auto& r : rows) {
        r.plant(work, out);
        members.push_back({r.member, std::string("member ") + r.member});
    }
    test::write_file(outer / "C.KST", test::container_of(members));
    const auto outside = snapshot(out);
    const auto inside_before = snapshot(work);
    kesto::Outcome broken;

    {
        const test::ScopedCwd cwd(work);
        broken = break_kesto("../C.KST");
        EXPECT_FALSE(broken.write_failed || broken.read_failed);
    }
    EXPECT_EQ(snapshot(out), outside);
    EXPECT_EQ(test::listing(outer.path()), (std::vector<std::string>{"C.KST", "out", "work"}));
    EXPECT_EQ(test::read_file(work / "PLAIN.TXT"), "a plain member");
    for (const auto& r : rows) {
        const std::string bytes = std::string("member ") + r.member;
        switch (r.outcome) {
            case Outcome8::replaced:
                EXPECT_FALSE(fs::is_symlink(work / r.member)) << r.member;
                EXPECT_EQ(test::read_file(work / r.member), bytes) << r.member;
                break;
            case Outcome8::followed_inside:
                EXPECT_EQ(test::read_file(work / r.followed_to), bytes) << r.member;
                break;
            case Outcome8::passed_over:
                break;
        }
    }
    // Inside, only the members' own files changed: a member passed over
    // left every link it met as it was, and nothing else was made.
    auto expected_inside = inside_before;
    expected_inside["PLAIN.TXT"] = "a plain member";
    std::vector<std::string> expected_passed;
    for (const auto& r : rows) {
        const std::string bytes = std::string("member ") + r.member;
        switch (r.outcome) {
            case Outcome8::replaced: expected_inside[r.member] = bytes; break;
            case Outcome8::followed_inside: expected_inside[r.followed_to] = bytes; break;
            case Outcome8::passed_over: expected_passed.push_back(r.member); break;
        }
    }
    EXPECT_EQ(snapshot(work), expected_inside);
    std::vector<std::string> passed;
    for (const auto& p : broken.passed_over) {
        passed.push_back(p.name);
        EXPECT_EQ(p.reason, Reason::no_such_directory) << p.name;
    }
    EXPECT_EQ(passed, expected_passed);
}

INSTANTIATE_TEST_SUITE_P(Resolution, PlantedLinks, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "openat2" : "component_walk"; });

}  // namespace
