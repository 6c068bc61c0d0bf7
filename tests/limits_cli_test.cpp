// Few descriptors, a file size limit, little address space, racing
// processes and a planted link: whatever the run meets, it is said, with
// status 1, and nothing that stood on disk is lost, moved or replaced but
// the files the run checked.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <utility>

#include "run_support.hpp"

namespace {

using test::Member;
namespace fs = test::fs;

const std::string kMemoryError = "\nMemory error!\nExitting...\n";

// What a run may print after the banner when the system ran short: one of
// the tool's messages, and never a name passed over.
testing::AssertionResult says_a_failure(const test::Run& run) {
    for (const std::string& message : {test::kWriteError, test::kReadError, test::kWriteError + test::kReadError,
                                       kMemoryError})
        if (run.out == test::kBanner + message) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "printed " << testing::PrintToString(run.out);
}

// Holds when no hidden staging name is left in `dir` or beneath it.
testing::AssertionResult no_hidden_names(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with(".dazivari-"))
            return testing::AssertionFailure() << e.path() << " left";
    return testing::AssertionSuccess();
}

// Whether the program started at all: the loader may fail first (status 127)
// under a tight limit, before the tool prints a byte.
bool did_not_run(const test::Run& run) { return run.status == 127 && run.out.empty(); }

// In the child: no descriptor but the standard three, and at most `count`.
std::function<void()> descriptor_limit(rlim_t count) {
    return [count] {
        ::close_range(3, ~0U, 0);
        const struct rlimit limit{count, count};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };
}

// In the child: files may grow to `bytes`, and SIGXFSZ at its default
// would end the process that passes it.
std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        std::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// In the child: an address space of `kib` KiB.
std::function<void()> address_space_limit(rlim_t kib) {
    return [kib] {
        const struct rlimit limit{kib << 10, kib << 10};
        ::setrlimit(RLIMIT_AS, &limit);
    };
}

class Limits : public testing::Test {
protected:
    void files(const std::vector<Member>& members, const fs::path& where) {
        for (const auto& m : members) test::write_file(where / m.name, m.bytes);
    }
    test::TempDir dir;
};

const std::string kOldContainer = test::container_of({{"OLD.TXT", "an older container"}});

// Three files to build from, one of them larger than a copy chunk.
const std::vector<Member> kSources{{"A.BIN", test::pattern_bytes(3000, 1)},
                                   {"BIG.BIN", test::pattern_bytes((2 << 20) + 123, 2)},
                                   {"C.BIN", test::pattern_bytes(5000, 3)}};

// Under each limit a build either makes the whole new container (status 0)
// or fails, says so and keeps the old one byte for byte, or leaves none.
void expect_build_whole_or_old(const test::fs::path& dir, const std::function<void()>& limit, const std::string& row,
                               bool existed = true) {
    SCOPED_TRACE(row + (existed ? ", over a container" : ", no container before"));
    fs::remove(dir / "C.KST");
    if (existed) test::write_file(dir / "C.KST", kOldContainer);
    auto before = test::listing(dir);
    const auto run = test::run_dazivari(dir, {"-BUILD", "C.KST", "LIST.TXT"}, limit);
    const bool whole = run.status == 0 && !did_not_run(run);
    if (whole && !existed) {
        before.push_back("C.KST");
        std::sort(before.begin(), before.end());
    }
    EXPECT_EQ(test::listing(dir), before);
    if (whole) {
        EXPECT_EQ(run.out, test::kBanner);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(kSources));
        return;
    }
    if (existed) {
        EXPECT_EQ(test::read_file(dir / "C.KST"), kOldContainer);
    }
    if (did_not_run(run)) return;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(says_a_failure(run));
}

// The members a break makes from kBreakContainer; OLD.BIN stood there before.
const std::vector<Member> kMembers{{"A.BIN", test::pattern_bytes(1000, 4)},
                                   {"BIG.BIN", test::pattern_bytes((2 << 20) + 77, 5)},
                                   {"OLD.BIN", test::pattern_bytes(4000, 6)},
                                   {"Z.BIN", "the last member"}};
const std::string kBreakContainer = test::container_of(kMembers);
const std::string kOldFile = "a file that stood there before";

// Under each limit a break either makes every member whole (status 0) or
// fails and says so; a member file is then missing or whole, and the file
// that stood at a member's name keeps its bytes or has the member's.
void expect_break_whole_or_said(const test::fs::path& dir, const std::function<void()>& limit, const std::string& row) {
    SCOPED_TRACE(row);
    for (const auto& m : kMembers) fs::remove(dir / m.name);
    test::write_file(dir / "C.KST", kBreakContainer);
    test::write_file(dir / "OLD.BIN", kOldFile);
    const auto run = test::run_dazivari(dir, {"-BREAK", "C.KST"}, limit);
    EXPECT_EQ(test::read_file(dir / "C.KST"), kBreakContainer);
    EXPECT_TRUE(no_hidden_names(dir));
    if (did_not_run(run)) {
        EXPECT_EQ(test::listing(dir), (std::vector<std::string>{"C.KST", "OLD.BIN"}));
        EXPECT_EQ(test::read_file(dir / "OLD.BIN"), kOldFile);
        return;
    }
    EXPECT_EQ(run.err, "");
    if (run.status == 0) {
        EXPECT_EQ(run.out, test::kBanner);
        for (const auto& m : kMembers) EXPECT_EQ(test::read_file(dir / m.name), m.bytes) << m.name;
        return;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(says_a_failure(run));
    const std::string old = test::read_file(dir / "OLD.BIN");
    EXPECT_TRUE(old == kOldFile || old == kMembers[2].bytes);
}

TEST_F(Limits, FewDescriptorsNeverCostTheOldContainer) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    files(kSources, dir.path());
    test::write_file(dir / "LIST.TXT", "3 A.BIN BIG.BIN C.BIN");
    for (const bool existed : {false, true})
        for (rlim_t n = 3; n <= 8; ++n)
            expect_build_whole_or_old(dir.path(), descriptor_limit(n), "ulimit -n " + std::to_string(n), existed);
    // The table reaches a limit the whole build fits in.
    expect_build_whole_or_old(dir.path(), descriptor_limit(8), "ulimit -n 8, again");
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(kSources));
}

TEST_F(Limits, FewDescriptorsInABreakAreSaid) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    for (rlim_t n = 3; n <= 8; ++n) expect_break_whole_or_said(dir.path(), descriptor_limit(n), "ulimit -n " + std::to_string(n));
    EXPECT_EQ(test::read_file(dir / "Z.BIN"), kMembers[3].bytes);  // the widest limit makes every member
}

TEST_F(Limits, FileSizeLimitFailsTheBuildAndKeepsTheOldContainer) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    files(kSources, dir.path());
    test::write_file(dir / "LIST.TXT", "3 A.BIN BIG.BIN C.BIN");
    // In the header, in the directory, in the first member and in the large one.
    for (const rlim_t limit : {rlim_t{5}, rlim_t{40}, rlim_t{2000}, rlim_t{1 << 20}}) {
        SCOPED_TRACE("ulimit -f " + std::to_string(limit) + " bytes");
        test::write_file(dir / "C.KST", kOldContainer);
        const auto before = test::listing(dir.path());
        const auto run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, file_size_limit(limit));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, test::kBanner + test::kWriteError);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(test::read_file(dir / "C.KST"), kOldContainer);
        EXPECT_EQ(test::listing(dir.path()), before);
    }
}

TEST_F(Limits, FileSizeLimitInABreakGoesOnWithTheNextMembers) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    for (const rlim_t limit : {rlim_t{500}, rlim_t{3000}, rlim_t{1 << 20}}) {
        SCOPED_TRACE("ulimit -f " + std::to_string(limit) + " bytes");
        for (const auto& m : kMembers) fs::remove(dir / m.name);
        test::write_file(dir / "C.KST", kBreakContainer);
        test::write_file(dir / "OLD.BIN", kOldFile);
        const auto run = test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, file_size_limit(limit));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, test::kBanner + test::kWriteError);
        EXPECT_EQ(run.err, "");
        for (const auto& m : kMembers) {
            const std::string got = test::read_file(dir / m.name);
            if (m.name == "OLD.BIN") {
                // Replaced only by a whole member.
                EXPECT_EQ(got, m.bytes.size() <= limit ? m.bytes : kOldFile);
            } else {
                // A new file keeps what reached it before the limit.
                EXPECT_EQ(got, m.bytes.substr(0, limit)) << m.name;
            }
        }
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.BIN", "BIG.BIN", "C.KST", "OLD.BIN", "Z.BIN"}));
    }
}

// The limits swept, in KiB: from where the loader fails to where every
// run has all it needs.
std::vector<rlim_t> address_space_sweep() {
    std::vector<rlim_t> limits;
    // Finely where the failures lie, each in a window of a few dozen KiB.
    for (rlim_t kib = 5504; kib < 7168; kib += 16) limits.push_back(kib);
    for (rlim_t kib = 7168; kib <= 12288; kib += 512) limits.push_back(kib);
    return limits;
}

// A program built with a sanitizer reserves far more address space than
// any limit swept here: it cannot start under one.
bool starts_under_an_address_space_limit(const test::fs::path& dir) {
    const auto run = test::run_dazivari(dir, {"-LIST", "NONE.KST"}, address_space_limit(address_space_sweep().back()));
    return run.out.starts_with(test::kBanner);
}

TEST_F(Limits, LittleAddressSpaceForABuild) {
    if (!starts_under_an_address_space_limit(dir.path()))
        GTEST_SKIP() << "the program does not start under a " << address_space_sweep().back()
                     << " KiB address space (a sanitizer build reserves more)";
    files(kSources, dir.path());
    test::write_file(dir / "LIST.TXT", "3 A.BIN BIG.BIN C.BIN");
    for (const rlim_t kib : address_space_sweep())
        expect_build_whole_or_old(dir.path(), address_space_limit(kib), "ulimit -v " + std::to_string(kib));
    // The sweep reaches a limit the whole build fits in.
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(kSources));
}

TEST_F(Limits, LittleAddressSpaceForABreak) {
    if (!starts_under_an_address_space_limit(dir.path()))
        GTEST_SKIP() << "the program does not start under a " << address_space_sweep().back()
                     << " KiB address space (a sanitizer build reserves more)";
    for (const rlim_t kib : address_space_sweep())
        expect_break_whole_or_said(dir.path(), address_space_limit(kib), "ulimit -v " + std::to_string(kib));
    EXPECT_EQ(test::read_file(dir / "Z.BIN"), kMembers[3].bytes);  // the widest limit makes every member
}

// A process that exchanges names in a directory, pair after pair, a fixed
// number of times; stopped and reaped when the object goes.
class Racer {
public:
    Racer(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& pairs, int exchanges) {
        const int at = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) throw std::runtime_error("cannot open " + dir.string());
        pid_ = ::fork();
        if (pid_ == 0) {
            for (int i = 0; i < exchanges; ++i) {
                const auto& [a, b] = pairs[static_cast<std::size_t>(i) % pairs.size()];
                ::renameat2(at, a.c_str(), at, b.c_str(), RENAME_EXCHANGE);
            }
            ::_exit(0);
        }
        ::close(at);
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    Racer(const Racer&) = delete;
    Racer& operator=(const Racer&) = delete;
    ~Racer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

constexpr int kRaceRounds = 20;
constexpr int kExchangesPerRound = 5000;

// What a name holds, as the race tests tell things apart.
enum class Kind { missing, file, directory, fifo, other };
Kind kind_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Kind::missing;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    if (S_ISFIFO(st.st_mode)) return Kind::fifo;
    return Kind::other;
}

// A directory holding one file, and a FIFO: what a racer swaps in.
void make_directory_and_fifo(const fs::path& dir) {
    fs::create_directory(dir / "D");
    test::write_file(dir / "D" / "INSIDE", "held by the directory");
    ASSERT_EQ(::mkfifo((dir / "F").c_str(), 0644), 0);
}

// Among `names`, the directory still holds its file and the FIFO is there;
// the file among them is returned.
std::optional<fs::path> check_directory_and_fifo(const fs::path& dir, const std::vector<std::string>& names) {
    std::optional<fs::path> file;
    int directories = 0, fifos = 0;
    for (const auto& name : names) {
        switch (kind_at(dir / name)) {
            case Kind::directory:
                ++directories;
                EXPECT_EQ(test::listing(dir / name), (std::vector<std::string>{"INSIDE"})) << name;
                EXPECT_EQ(test::read_file(dir / name / "INSIDE"), "held by the directory") << name;
                break;
            case Kind::fifo: ++fifos; break;
            case Kind::file: file = dir / name; break;
            default: ADD_FAILURE() << name << " is missing or not what was there"; break;
        }
    }
    EXPECT_EQ(directories, 1);
    EXPECT_EQ(fifos, names.size() == 3 ? 1 : 0);
    return file;
}

// Moves what `from` holds to `home`, and what `home` held to `from`.
void put_back(const fs::path& dir, const std::string& from, const std::string& home) {
    if (from == home) return;
    ASSERT_EQ(::renameat2(AT_FDCWD, (dir / from).c_str(), AT_FDCWD, (dir / home).c_str(), RENAME_EXCHANGE), 0)
        << from << " to " << home;
}

TEST_F(Limits, RacerExchangingTheContainersName) {
    files(kSources, dir.path());
    test::write_file(dir / "LIST.TXT", "3 A.BIN BIG.BIN C.BIN");
    make_directory_and_fifo(dir.path());
    test::write_file(dir / "C.KST", kOldContainer);
    const std::string built = test::container_of(kSources);
    // The name the container is found under, the directory's and the FIFO's.
    const std::vector<std::string> raced{"C.KST", "D", "F"};
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::Run run;
        {
            const Racer racer(dir.path(), {{"C.KST", "D"}, {"C.KST", "F"}}, kExchangesPerRound);
            run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"});
        }
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
        const auto container = check_directory_and_fifo(dir.path(), raced);
        ASSERT_TRUE(container.has_value()) << "the container is gone";
        const std::string bytes = test::read_file(*container);
        EXPECT_TRUE(bytes == kOldContainer || bytes == built) << "the container holds " << bytes.size() << " other bytes";
        EXPECT_TRUE(no_hidden_names(dir.path()));
        for (const auto& m : kSources) EXPECT_EQ(test::read_file(dir / m.name), m.bytes);
        // The next round starts from the container at its own name.
        put_back(dir.path(), container->filename().string(), "C.KST");
        if (HasFailure()) break;
    }
}

// A break whose member M.BIN stands as a file, while a racer exchanges that
// name with a directory holding a file, a FIFO or the container itself.
TEST_F(Limits, RacerExchangingAMembersName) {
    const std::vector<Member> members{{"M.BIN", test::pattern_bytes(70000, 7)}, {"Z.BIN", "the last member"}};
    const std::string kesto = test::container_of(members);
    const std::string old_member = "the file that stood at the member's name";
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    const std::vector<Row> rows{{"a directory and a FIFO", {{"M.BIN", "D"}, {"M.BIN", "F"}}},
                                {"the container", {{"M.BIN", "C.KST"}}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir work;
        make_directory_and_fifo(work.path());
        test::write_file(work / "C.KST", kesto);
        test::write_file(work / "M.BIN", old_member);
        for (int round = 0; round < kRaceRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            test::Run run;
            {
                const Racer racer(work.path(), row.pairs, kExchangesPerRound);
                run = test::run_dazivari(work.path(), {"-BREAK", "C.KST"});
            }
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
            EXPECT_TRUE(no_hidden_names(work.path()));
            // Whatever the racer left where, everything is still there.
            std::vector<std::string> containers, files;
            for (const std::string name : {"M.BIN", "C.KST", "D", "F"}) {
                const Kind kind = kind_at(work / name);
                if (kind == Kind::directory) {
                    EXPECT_EQ(test::read_file(work / name / "INSIDE"), "held by the directory") << name;
                    EXPECT_EQ(test::listing(work / name), (std::vector<std::string>{"INSIDE"})) << name;
                } else if (kind == Kind::fifo) {
                    continue;
                } else if (kind != Kind::file) {
                    ADD_FAILURE() << name << " is missing or not what was there";
                } else if (test::read_file(work / name) == kesto) {
                    containers.push_back(name);
                } else {
                    files.push_back(name);
                }
            }
            EXPECT_EQ(containers.size(), 1u) << "the container is gone or doubled";
            ASSERT_EQ(files.size(), 1u) << "the member's file is gone or doubled";
            const std::string member = test::read_file(work / files[0]);
            EXPECT_TRUE(member == old_member || member == members[0].bytes) << member.size() << " other bytes";
            // The next round starts from everything at its own name.
            const std::vector<std::string> names{"C.KST", "M.BIN", "D", "F"};
            for (const auto& home : names) {
                for (const auto& name : names) {
                    const Kind kind = kind_at(work / name);
                    const bool is_container = kind == Kind::file && test::read_file(work / name) == kesto;
                    const bool belongs = home == "C.KST"   ? is_container
                                         : home == "M.BIN" ? kind == Kind::file && !is_container
                                         : home == "D"     ? kind == Kind::directory
                                                           : kind == Kind::fifo;
                    if (belongs) {
                        put_back(work.path(), name, home);
                        break;
                    }
                }
            }
            // The next member is made whenever the container could be read.
            if (run.status == 0 || fs::exists(work / "Z.BIN")) {
                EXPECT_EQ(test::read_file(work / "Z.BIN"), members[1].bytes);
            }
            fs::remove(work / "Z.BIN");
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
}

// fs.protected_symlinks as the test sets it, restored when the object goes.
class ProtectedSymlinks {
public:
    static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
    ProtectedSymlinks() {
        before_ = test::read_file(kPath);
        std::ofstream out(kPath);
        out << "1\n" << std::flush;
        set_ = out.good() && test::read_file(kPath).starts_with("1");
    }
    ProtectedSymlinks(const ProtectedSymlinks&) = delete;
    ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
    ~ProtectedSymlinks() {
        if (before_.empty()) return;
        std::ofstream out(kPath);
        out << before_ << std::flush;
    }
    bool set() const { return set_; }

private:
    std::string before_;
    bool set_ = false;
};

TEST_F(Limits, PlantedLinkInAStickyDirectoryIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting a link of another user's needs root";
    if (::access(ProtectedSymlinks::kPath, W_OK) != 0)
        GTEST_SKIP() << ProtectedSymlinks::kPath << " cannot be written here";
    const ProtectedSymlinks guard;
    if (!guard.set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    // A shared directory, as /tmp is, where another user left a link to a
    // file of the test's own.
    constexpr uid_t kNobody = 65534;
    test::TempDir shared, outside;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    test::write_file(outside / "TARGET", kBreakContainer);
    test::write_file(outside / "LIST.TXT", "0");
    const fs::path link = shared / "C.KST";
    fs::create_symlink(outside / "TARGET", link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    struct Row {
        const char* what;
        std::vector<std::string> args;
    };
    for (const Row& row : {Row{"build", {"-BUILD", "C.KST", (outside / "LIST.TXT").string()}},
                           Row{"break", {"-BREAK", "C.KST"}}}) {
        SCOPED_TRACE(row.what);
        const auto run = test::run_dazivari(shared.path(), row.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(test::read_file(outside / "TARGET"), kBreakContainer);
        EXPECT_EQ(test::listing(shared.path()), (std::vector<std::string>{"C.KST"}));
        EXPECT_EQ(test::listing(outside.path()), (std::vector<std::string>{"LIST.TXT", "TARGET"}));
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

}  // namespace
