// Few descriptors, a file size limit, little address space, racing
// processes and a planted link: whatever the run meets, it is said, with
// a failing status, and nothing that stood on disk is lost, moved or replaced but
// the files the run checked.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "run_support.hpp"

namespace {

using test::Member;
namespace fs = test::fs;

const std::string kMemoryError = "\nMemory error!\nExitting...\n";

// A line a run says of a file the system's shortage hit: its name, what it
// was left with (for a file partly written, `got` of `of` bytes).
struct FailureLine {
    std::string name;
    std::string what;
    std::uint64_t got = 0, of = 0;
    bool cause = false;  // the system's reason is given
};

// What a run may print after the banner when the system ran short: a line
// for each file the failure hit, naming it (one of `names`) and what it was
// left with, with the system's reason where it gave one (at least once);
// then the tool's error texts. Never a name passed over, and never "Write
// error!" or "Read error!" with no file named before it. The lines go to
// `lines`.
testing::AssertionResult says_a_failure(const test::Run& run, const std::set<std::string>& names,
                                        std::vector<FailureLine>* lines = nullptr) {
    const auto fail = [&](const std::string& why) {
        return testing::AssertionFailure() << why << "; printed " << testing::PrintToString(run.out);
    };
    if (!run.out.starts_with(test::kBanner)) return fail("no banner");
    std::string said = run.out.substr(test::kBanner.size());
    std::string error;
    for (const std::string& e : {test::kWriteError + test::kReadError, test::kWriteError, test::kReadError, kMemoryError})
        if (said.ends_with(e)) {
            error = e;
            break;
        }
    if (error.empty()) return fail("no error text at the end");
    said.resize(said.size() - error.size());
    static const std::regex kLine(
        R"(([^:]+): (cannot be opened|cannot be created|kept its old bytes|not written|(\d+) of (\d+) bytes written))"
        R"(( \((too many open files|too many open files in the system|out of memory|file too large|)"
        R"(no space left on the device|input/output error)\))?)");
    std::vector<FailureLine> got;
    if (!said.empty()) {
        if (said.front() != '\n' || said.back() != '\n') return fail("the lines are not set apart");
        std::istringstream in(said.substr(1));
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, kLine)) return fail("not a line of a failure: " + line);
            if (!names.contains(m[1].str())) return fail("names no file of the run: " + line);
            const bool partly = m[3].matched;
            got.push_back({m[1].str(), partly ? "bytes written" : m[2].str(), partly ? std::stoull(m[3].str()) : 0,
                           partly ? std::stoull(m[4].str()) : 0, m[5].matched});
        }
    }
    if (error != kMemoryError) {
        if (got.empty()) return fail("no file is named before the error");
        if (std::none_of(got.begin(), got.end(), [](const FailureLine& l) { return l.cause; }))
            return fail("no line gives the system's reason");
    }
    if (lines != nullptr) *lines = std::move(got);
    return testing::AssertionSuccess();
}

// The names a build of kSources may speak of.
std::set<std::string> build_names();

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

// Under each limit a build of LIST.TXT either makes the whole new container
// (status 0), which is `built`, or fails, says so and keeps the old one byte
// for byte, or leaves none. Gives the run.
test::Run expect_build_whole_or_old(const test::fs::path& dir, const std::function<void()>& limit, const std::string& row,
                                    bool existed = true, const std::string& built = test::container_of(kSources)) {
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
        EXPECT_EQ(test::read_file(dir / "C.KST"), built);
        return run;
    }
    if (existed) {
        EXPECT_EQ(test::read_file(dir / "C.KST"), kOldContainer);
    }
    if (did_not_run(run)) return run;
    if (run.status == -1) {
        ADD_FAILURE() << "the run was ended by a signal, having said " << testing::PrintToString(run.out)
                      << " and on the error stream " << testing::PrintToString(run.err);
        return run;
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, test::kFailed);
    std::vector<FailureLine> lines;
    EXPECT_TRUE(says_a_failure(run, build_names(), &lines));
    // The container is said as what it is left as: the old one, or none.
    for (const auto& line : lines) {
        if (line.name == "C.KST") {
            EXPECT_EQ(line.what, existed ? "kept its old bytes" : "not written") << run.out;
        }
    }
    return run;
}

std::set<std::string> build_names() {
    std::set<std::string> names{"C.KST", "LIST.TXT"};
    for (const auto& m : kSources) names.insert(m.name);
    return names;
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
    if (run.status == -1) {
        ADD_FAILURE() << "the run was ended by a signal, having said " << testing::PrintToString(run.out)
                      << " and on the error stream " << testing::PrintToString(run.err);
        return;
    }
    EXPECT_EQ(run.err, "");
    if (run.status == 0) {
        EXPECT_EQ(run.out, test::kBanner);
        for (const auto& m : kMembers) EXPECT_EQ(test::read_file(dir / m.name), m.bytes) << m.name;
        return;
    }
    if (run.out == test::kBanner + "\nMemory error!\nExitting...\n") {
        // The run stopped where memory ran out: what it made is whole, and
        // nothing it had begun is left half written.
        EXPECT_EQ(run.status, test::kFailed);
        for (const auto& m : kMembers) {
            const std::string got = test::read_file(dir / m.name);
            if (m.name == "OLD.BIN") EXPECT_TRUE(got == kOldFile || got == m.bytes) << m.name;
            else EXPECT_TRUE(!fs::exists(dir / m.name) || got == m.bytes) << m.name << " half written";
        }
        return;
    }
    EXPECT_EQ(run.status, test::kFailed);
    std::set<std::string> names{"C.KST"};
    for (const auto& m : kMembers) names.insert(m.name);
    std::vector<FailureLine> lines;
    EXPECT_TRUE(says_a_failure(run, names, &lines));
    const std::string old = test::read_file(dir / "OLD.BIN");
    EXPECT_TRUE(old == kOldFile || old == kMembers[2].bytes);
    // What each line says is what the member's file holds, and every member
    // not made whole is said, unless the container itself could not be read.
    std::set<std::string> named;
    for (const auto& line : lines) named.insert(line.name);
    for (const auto& line : lines) {
        if (line.name == "C.KST") continue;
        const std::string got = test::read_file(dir / line.name);
        const Member& m = *std::find_if(kMembers.begin(), kMembers.end(), [&](const Member& k) { return k.name == line.name; });
        if (line.what == "bytes written") {
            EXPECT_NE(m.name, "OLD.BIN") << "a file that stood there is said as partly written";
            EXPECT_EQ(line.of, m.bytes.size()) << m.name;
            EXPECT_EQ(got, m.bytes.substr(0, static_cast<std::size_t>(line.got))) << m.name << ": not what the line says";
            EXPECT_LT(line.got, m.bytes.size()) << m.name;
        } else if (line.what == "kept its old bytes") {
            EXPECT_EQ(m.name, "OLD.BIN") << "no file stood at " << m.name;
            EXPECT_EQ(old, kOldFile);
        } else {
            EXPECT_EQ(line.what, "cannot be created") << m.name;
            EXPECT_TRUE(m.name == "OLD.BIN" ? got == kOldFile : !fs::exists(dir / m.name)) << m.name;
        }
    }
    if (!named.contains("C.KST")) {
        for (const auto& m : kMembers) {
            if (test::read_file(dir / m.name) != m.bytes) {
                EXPECT_TRUE(named.contains(m.name)) << m.name << " is not whole, and not said";
            }
        }
    }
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

// In the child: at most `limit` descriptors, `taken` of them held on
// /dev/null beside the standard three, as a parent may leave them.
std::function<void()> descriptors_taken(rlim_t limit, int taken) {
    return [limit, taken] {
        ::close_range(3, ~0U, 0);
        const struct rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_NOFILE, &cap);
        for (int i = 0; i < taken; ++i) ::open("/dev/null", O_RDONLY);
    };
}

// Under a limit of 40 the build holds its listed files open between the
// passes. With ever fewer descriptors free, those held are given back and
// the files opened again by name, so three listed files need no more than
// one; where even that one is not there, the build fails and says so, and
// never passes a file over as if it were not there.
TEST_F(Limits, DescriptorsGivenBackBeforeAListedFileFails) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    files(kSources, dir.path());
    constexpr rlim_t kLimit = 40;
    constexpr int kMostTaken = static_cast<int>(kLimit) - 3;
    std::map<std::size_t, int> most_taken_whole;  // by the number of listed files
    int failed = 0;
    for (const std::size_t count : {std::size_t{1}, kSources.size()}) {
        std::string list = std::to_string(count);
        for (std::size_t k = 0; k < count; ++k) list += " " + kSources[k].name;
        test::write_file(dir / "LIST.TXT", list);
        const std::string built = test::container_of({kSources.begin(), kSources.begin() + static_cast<std::ptrdiff_t>(count)});
        most_taken_whole[count] = -1;
        for (int taken = 0; taken <= kMostTaken; ++taken) {
            const auto run = expect_build_whole_or_old(dir.path(), descriptors_taken(kLimit, taken),
                                                       std::to_string(count) + " listed, " + std::to_string(taken) +
                                                           " of " + std::to_string(kLimit) + " descriptors taken",
                                                       true, built);
            if (run.status == 0) most_taken_whole[count] = taken;
            if (run.status == test::kFailed && count > 1) ++failed;
        }
    }
    EXPECT_GE(most_taken_whole[1], 0) << "no build was whole";
    EXPECT_EQ(most_taken_whole[kSources.size()], most_taken_whole[1])
        << "three listed files need more descriptors than one";
    EXPECT_GT(failed, 0) << "no limit was low enough to fail the build";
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
        EXPECT_EQ(run.status, test::kFailed);
        EXPECT_EQ(run.out, test::kBanner + test::said({"C.KST: kept its old bytes (file too large)"}) + test::kWriteError);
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
        // Each member the limit cut is said, in order, with what it left.
        std::vector<std::string> lines;
        for (const auto& m : kMembers) {
            if (m.bytes.size() <= limit) continue;
            lines.push_back(m.name + (m.name == "OLD.BIN" ? ": kept its old bytes"
                                                          : ": " + std::to_string(limit) + " of " +
                                                                std::to_string(m.bytes.size()) + " bytes written") +
                            " (file too large)");
        }
        EXPECT_EQ(run.status, test::kFailed);
        EXPECT_EQ(run.out, test::kBanner + test::said(lines) + test::kWriteError);
        EXPECT_EQ(run.err, "");
        for (const auto& m : kMembers) {
            const std::string got = test::read_file(dir / m.name);
            if (m.name == "OLD.BIN") {
                // Replaced only by a whole member.
                EXPECT_EQ(got, m.bytes.size() <= limit ? m.bytes : kOldFile);
            } else {
                // A new file keeps what reached it before the limit.
                EXPECT_EQ(got, m.bytes.substr(0, static_cast<std::size_t>(limit))) << m.name;
            }
        }
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"A.BIN", "BIG.BIN", "C.KST", "OLD.BIN", "Z.BIN"}));
    }
}

constexpr rlim_t kPage = 4096;

// The lowest limit, to a page, at which `holds` is true, bisected between
// `low`, where it is false, and `high`, where it is true.
rlim_t lowest_limit_where(rlim_t low, rlim_t high, const std::function<bool(rlim_t)>& holds) {
    while (high - low > kPage) {
        const rlim_t middle = low + (high - low) / kPage / 2 * kPage;
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

// The address-space limits at which a run can start and still fall short,
// found from the program itself: from the lowest limit at which it starts
// to the lowest at which it does all its work, every page of them, or
// evenly spaced ones where there are more than a few hundred. `run_at` runs
// the operation afresh under a limit; `whole` says whether it did all its work.
std::vector<rlim_t> address_space_window(const std::function<test::Run(rlim_t)>& run_at,
                                         const std::function<bool(const test::Run&)>& whole) {
    constexpr rlim_t kLow = rlim_t{1} << 20;   // where the loader cannot map the program
    constexpr rlim_t kHigh = rlim_t{1} << 30;  // room for everything
    constexpr rlim_t kMostRuns = 400;
    EXPECT_TRUE(did_not_run(run_at(kLow))) << "the program starts under " << kLow << " bytes";
    EXPECT_TRUE(whole(run_at(kHigh))) << "the run falls short under " << kHigh << " bytes";
    const rlim_t starts = lowest_limit_where(kLow, kHigh, [&](rlim_t bytes) { return !did_not_run(run_at(bytes)); });
    if (whole(run_at(starts))) {
        ADD_FAILURE() << "the run does all its work wherever the program starts (" << starts
                      << " bytes): no limit makes it fall short";
        return {};
    }
    const rlim_t suffices = lowest_limit_where(starts, kHigh, [&](rlim_t bytes) { return whole(run_at(bytes)); });
    const rlim_t pages = (suffices - starts) / kPage;
    const rlim_t step = (pages + kMostRuns - 1) / kMostRuns * kPage;
    std::vector<rlim_t> limits;
    for (rlim_t bytes = starts; bytes <= suffices; bytes += step) limits.push_back(bytes);
    return limits;
}

// In the child: an address space of `bytes`.
std::function<void()> address_space_limit(rlim_t bytes) {
    return [bytes] {
        const struct rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
    };
}

std::string ulimit_v(rlim_t bytes) { return "ulimit -v " + std::to_string(bytes >> 10); }

TEST_F(Limits, LittleAddressSpaceForABuild) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    if (test::sanitized_build()) GTEST_SKIP() << "a sanitizer build reserves more address space than any limit here";
    files(kSources, dir.path());
    test::write_file(dir / "LIST.TXT", "3 A.BIN BIG.BIN C.BIN");
    const std::string built = test::container_of(kSources);
    const auto window = address_space_window(
        [&](rlim_t bytes) {
            test::write_file(dir / "C.KST", kOldContainer);
            return test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, address_space_limit(bytes));
        },
        [&](const test::Run& run) {
            return run.status == 0 && run.out == test::kBanner && test::read_file(dir / "C.KST") == built;
        });
    for (const rlim_t bytes : window) {
        expect_build_whole_or_old(dir.path(), address_space_limit(bytes), ulimit_v(bytes));
        if (HasFailure()) break;
    }
}

TEST_F(Limits, LittleAddressSpaceForABreak) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    if (test::sanitized_build()) GTEST_SKIP() << "a sanitizer build reserves more address space than any limit here";
    const auto window = address_space_window(
        [&](rlim_t bytes) {
            for (const auto& m : kMembers) fs::remove(dir / m.name);
            test::write_file(dir / "C.KST", kBreakContainer);
            test::write_file(dir / "OLD.BIN", kOldFile);
            return test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, address_space_limit(bytes));
        },
        [&](const test::Run& run) {
            return run.status == 0 && run.out == test::kBanner &&
                   std::all_of(kMembers.begin(), kMembers.end(),
                               [&](const Member& m) { return test::read_file(dir / m.name) == m.bytes; });
        });
    for (const rlim_t bytes : window) {
        expect_break_whole_or_said(dir.path(), address_space_limit(bytes), ulimit_v(bytes));
        if (HasFailure()) break;
    }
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

// A fresh round: `standing` at their names, a directory D holding one file and
// a FIFO F, and nothing else a racer or a run may have left there.
void set_up_race(const fs::path& dir, const std::vector<Member>& standing, const std::vector<std::string>& also_gone) {
    for (const auto& name : test::hidden_names(dir)) fs::remove_all(dir / name);
    for (const auto& name : also_gone) fs::remove_all(dir / name);
    for (const auto& m : standing) fs::remove_all(dir / m.name);
    fs::remove_all(dir / "D");
    fs::remove_all(dir / "F");
    for (const auto& m : standing) test::write_file(dir / m.name, m.bytes);
    fs::create_directory(dir / "D");
    test::write_file(dir / "D" / "INSIDE", "held by the directory");
    ASSERT_EQ(::mkfifo((dir / "F").c_str(), 0644), 0);
}

// What a racer moved about under `names` and any hidden name: the
// directory must still hold its file and the FIFO be there, each once
// (nothing is lost, and nothing is written into them); gives the bytes of
// the files found.
std::multiset<std::string> files_after_the_race(const fs::path& dir, std::vector<std::string> names) {
    const auto hidden = test::hidden_names(dir);
    names.insert(names.end(), hidden.begin(), hidden.end());
    std::multiset<std::string> files;
    int directories = 0, fifos = 0;
    for (const auto& name : names) {
        switch (kind_at(dir / name)) {
            case Kind::directory:
                ++directories;
                EXPECT_EQ(test::listing(dir / name), (std::vector<std::string>{"INSIDE"})) << name;
                EXPECT_EQ(test::read_file(dir / name / "INSIDE"), "held by the directory") << name;
                break;
            case Kind::fifo: ++fifos; break;
            case Kind::file: files.insert(test::read_file(dir / name)); break;
            default: ADD_FAILURE() << name << " is missing or not what was there"; break;
        }
    }
    EXPECT_EQ(directories, 1) << "the directory is gone or doubled";
    EXPECT_EQ(fifos, 1) << "the FIFO is gone or doubled";
    return files;
}

// A racer exchanges the container's name with a directory's and a FIFO's
// while a build replaces the container. What the exchanges can leave, as
// the behaviour notes allow: the new container in place (status 0, the old
// one gone), or the build refused or its container withdrawn, said with
// status 2 and the old container kept; the new one may then stay where the
// racer put it, and what the racer swapped in that could not be given back
// (a racer that won every round of the commit, or that stopped with the new
// container at its own names) stays under a hidden name, said by that name.
// Never a container lost or mixed, the run's own container left under a
// hidden name, a status 0 with the old one kept or a failing status without
// a word.
TEST_F(Limits, RacerExchangingTheContainersName) {
    if (!test::linux_backend())
        GTEST_SKIP() << "only an exchanging rename (RENAME_EXCHANGE) can look at what it replaced; the POSIX backend has none";
    files(kSources, dir.path());
    test::write_file(dir / "LIST.TXT", "3 A.BIN BIG.BIN C.BIN");
    const std::string built = test::container_of(kSources);
    const std::string changed = test::said({"C.KST: changed by another process, left as it is"});
    const std::string refused = test::said({"C.KST: not a regular file"});  // a directory or the FIFO stood there
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        set_up_race(dir.path(), {{"C.KST", kOldContainer}}, {});
        test::Run run;
        {
            const Racer racer(dir.path(), {{"C.KST", "D"}, {"C.KST", "F"}}, kExchangesPerRound);
            run = test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"});
        }
        EXPECT_EQ(run.err, "");
        const auto found = files_after_the_race(dir.path(), {"C.KST", "D", "F"});
        const auto hidden_names = test::hidden_names(dir.path());
        const auto hidden = hidden_names.size();
        // What the racer swapped in and could not be given back, said by its hidden name.
        const std::string displaced =
            hidden == 1 ? test::said({"C.KST: changed by another process; what stood there is now " + hidden_names[0]}) : changed;
        for (const auto& name : hidden_names) {
            if (kind_at(dir / name) == Kind::file) {
                EXPECT_NE(test::read_file(dir / name), built) << "the new container stays hidden";
            }
        }
        for (const auto& bytes : found)
            EXPECT_TRUE(bytes == kOldContainer || bytes == built) << "a container holds " << bytes.size() << " other bytes";
        if (run.status == 0) {
            EXPECT_EQ(run.out, test::kBanner);
            EXPECT_EQ(found.count(built), 1u) << "status 0, but the new container is not there";
            EXPECT_EQ(found.count(kOldContainer), 0u) << "status 0, but the old container is still there";
            EXPECT_EQ(hidden, 0u);
        } else {
            EXPECT_EQ(run.status, test::kFailed);
            EXPECT_TRUE(run.out == test::kBanner + changed || run.out == test::kBanner + refused ||
                        run.out == test::kBanner + displaced)
                << run.out;
            EXPECT_EQ(found.count(kOldContainer), 1u) << "the old container is gone";
            EXPECT_LE(found.count(built), 1u);
            EXPECT_TRUE(hidden == 0 || (hidden == 1 && run.out == test::kBanner + displaced)) << hidden << " hidden names, said " << run.out;
        }
        for (const auto& m : kSources) EXPECT_EQ(test::read_file(dir / m.name), m.bytes);
        if (HasFailure()) break;
    }
}

// A break whose member M.BIN stands as a file, while a racer exchanges that
// name with a directory's and a FIFO's, or with the container's. What the
// exchanges can leave, as the behaviour notes allow: the member in place
// (status 0, the old file gone), or the member passed over or withdrawn,
// or the container refused, said with status 1 or 2 and the old file kept; the
// new member may then stay where the racer put it, and what the racer
// swapped in that could not be given back stays under a hidden name, said
// by that name. Never a file lost or mixed, the member's own file left under
// a hidden name, a status 0 with the old file kept or a failing status
// without a word; every member after it is made.
TEST_F(Limits, RacerExchangingAMembersName) {
    if (!test::linux_backend())
        GTEST_SKIP() << "only an exchanging rename (RENAME_EXCHANGE) can look at what it replaced; the POSIX backend has none";
    const std::vector<Member> members{{"M.BIN", test::pattern_bytes(70000, 7)}, {"Z.BIN", "the last member"}};
    const std::string kesto = test::container_of(members);
    const std::string old_member = "the file that stood at the member's name";
    const std::string changed = "M.BIN: changed by another process, left as it is";
    const std::set<std::string> allowed{changed, "M.BIN: not a regular file", "M.BIN: is the container",
                                        "C.KST: not a kesto file"};
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    const std::vector<Row> rows{{"a directory and a FIFO", {{"M.BIN", "D"}, {"M.BIN", "F"}}},
                                {"the container", {{"M.BIN", "C.KST"}}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (int round = 0; round < kRaceRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            set_up_race(dir.path(), {{"C.KST", kesto}, {"M.BIN", old_member}}, {"Z.BIN"});
            test::Run run;
            {
                const Racer racer(dir.path(), row.pairs, kExchangesPerRound);
                run = test::run_dazivari(dir.path(), {"-BREAK", "C.KST"});
            }
            EXPECT_EQ(run.err, "");
            const auto found = files_after_the_race(dir.path(), {"M.BIN", "C.KST", "D", "F"});
            const auto hidden_names = test::hidden_names(dir.path());
            const auto hidden = hidden_names.size();
            // What the racer swapped in and could not be given back, said by its hidden name.
            const std::string displaced =
                hidden == 1 ? "M.BIN: changed by another process; what stood there is now " + hidden_names[0] : changed;
            for (const auto& name : hidden_names) {
                if (kind_at(dir / name) == Kind::file) {
                    EXPECT_NE(test::read_file(dir / name), members[0].bytes) << "the member stays hidden";
                }
            }
            for (const auto& bytes : found)
                EXPECT_TRUE(bytes == kesto || bytes == old_member || bytes == members[0].bytes)
                    << "a file holds " << bytes.size() << " other bytes";
            EXPECT_EQ(found.count(kesto), 1u) << "the container is gone";
            std::string line;  // what the run said of the member or the container
            if (run.status == 0) {
                EXPECT_EQ(run.out, test::kBanner);
                EXPECT_EQ(found.count(members[0].bytes), 1u) << "status 0, but the member is not there";
                EXPECT_EQ(found.count(old_member), 0u) << "status 0, but the old file is still there";
                EXPECT_EQ(hidden, 0u);
            } else {
                const std::string said = run.out.substr(std::min(run.out.size(), test::kBanner.size()));
                line = said.size() > 2 && said.front() == '\n' && said.back() == '\n' ? said.substr(1, said.size() - 2) : said;
                // A member passed over, or the container refused.
                EXPECT_EQ(run.status, line.starts_with("C.KST") ? test::kFailed : test::kPassedOver) << run.out;
                EXPECT_TRUE(run.out.starts_with(test::kBanner) && (allowed.contains(line) || line == displaced)) << run.out;
                EXPECT_EQ(found.count(old_member), 1u) << "the old file is gone";
                EXPECT_LE(found.count(members[0].bytes), 1u);
                EXPECT_TRUE(hidden == 0 || (hidden == 1 && line == displaced)) << hidden << " hidden names, said " << run.out;
            }
            // The next member is made whenever the container could be read.
            if (!line.starts_with("C.KST")) {
                EXPECT_EQ(test::read_file(dir / "Z.BIN"), members[1].bytes);
            }
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
}

// Whether fs.protected_symlinks holds here: the test reads it and never sets it.
constexpr const char* kProtectedSymlinks = "/proc/sys/fs/protected_symlinks";
bool symlinks_protected() { return test::read_file(kProtectedSymlinks).starts_with("1"); }

TEST_F(Limits, PlantedLinkInAStickyDirectoryIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting a link of another user's needs root";
    if (!symlinks_protected())
        GTEST_SKIP() << "fs.protected_symlinks is not 1 here (" << kProtectedSymlinks
                     << "), and the test never changes it";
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
        EXPECT_EQ(run.status, test::kFailed);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(test::read_file(outside / "TARGET"), kBreakContainer);
        EXPECT_EQ(test::listing(shared.path()), (std::vector<std::string>{"C.KST"}));
        EXPECT_EQ(test::listing(outside.path()), (std::vector<std::string>{"LIST.TXT", "TARGET"}));
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

}  // namespace
