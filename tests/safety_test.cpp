// The platform's guards against a second run, a signal and a racing
// process, in-process where the facilities must be switched: the update
// lock, a signal at a random time into a
// break or a build, and three racers against a commit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <thread>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kesto/breaker.hpp"
#include "kesto/builder.hpp"
#include "platform/lock.hpp"
#include "platform/names.hpp"
#include "platform/new_file.hpp"
#include "platform/posix/posix.hpp"
#include "platform/process.hpp"
#include "platform/staging.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;
using test::Member;
namespace fs = test::fs;
using Clock = std::chrono::steady_clock;

const bool kPosixBackend = std::string(DAZIVARI_BACKEND) == "posix";

// A child process, killed and reaped when the object goes if it has not
// been waited for.
class Child {
public:
    template <class Body>
    explicit Child(Body body) {
        pid_ = ::fork();
        if (pid_ == 0) {
            body();
            ::_exit(0);
        }
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    // The wait status.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// A byte from one process to another, to say "now".
class Signal {
public:
    Signal() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Signal() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void give() const { [[maybe_unused]] const auto ignored = ::write(fds_[1], "!", 1); }
    bool take() const {
        char c;
        return ::read(fds_[0], &c, 1) == 1;
    }

private:
    int fds_[2];
};

// Whether another process's test finds a lock on the file at `path`.
bool locked_for_others(const fs::path& path) {
    Child probe([&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock query {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_GETLK, &query) != 0) ::_exit(2);
        ::_exit(query.l_type == F_UNLCK ? 0 : 1);
    });
    const int status = probe.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the probe failed";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// The lock is exclusive, lasts until the file is closed, and a second
// taker waits for it rather than failing or sharing it.
TEST(UpdateLock, HeldUntilClosedAndWaitedForByAnother) {
    test::TempDir dir;
    test::write_file(dir / "C.KST", "a container written where it stands");
    const fs::path path = dir / "C.KST";
    {
        File mine = test::open_file(path, O_RDWR);
        ASSERT_EQ(lock_for_update(mine), Error::none);
        EXPECT_TRUE(locked_for_others(path));
    }
    EXPECT_FALSE(locked_for_others(path));

    // Another takes the lock and holds it until told; a third asks for it
    // and must wait: it gets it only once the holder has let it go, which
    // the holder marks in a file first.
    const fs::path released = dir / "RELEASED";
    Signal holding, let_go;
    Child holder([&] {
        File theirs = test::open_file(path, O_RDWR);
        if (lock_for_update(theirs) != Error::none) ::_exit(1);
        holding.give();
        if (!let_go.take()) ::_exit(2);
        test::write_file(released, "");
        ::_exit(0);
    });
    ASSERT_TRUE(holding.take());
    Child waiter([&] {
        File mine = test::open_file(path, O_RDWR);
        if (lock_for_update(mine) != Error::none) ::_exit(1);
        ::_exit(fs::exists(released) ? 0 : 3);
    });
    // Asleep in the lock's wait; only then may the holder let go.
    EXPECT_TRUE(test::wait_until_sleeping(waiter.pid()));
    let_go.give();
    const int held = holder.wait();
    EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) == 0);
    const int status = waiter.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was had while another held it";
}

// A wait that would never end, which the system sees for process locks:
// this process holds A and asks for B, whose holder waits for A.
TEST(UpdateLock, AWaitThatWouldNeverEndIsInUse) {
    if (!kPosixBackend)
        GTEST_SKIP() << "open file description locks have no deadlock check; a build takes only one lock";
    test::TempDir dir;
    test::write_file(dir / "A", "a");
    test::write_file(dir / "B", "b");
    File a = test::open_file(dir / "A", O_RDWR);
    ASSERT_EQ(lock_for_update(a), Error::none);
    Signal holding;
    Child other([&] {
        File b = test::open_file(dir / "B", O_RDWR);
        if (lock_for_update(b) != Error::none) ::_exit(1);
        holding.give();
        File theirs = test::open_file(dir / "A", O_RDWR);
        ::_exit(lock_for_update(theirs) == Error::none ? 0 : 2);
    });
    ASSERT_TRUE(holding.take());
    EXPECT_TRUE(test::wait_until_sleeping(other.pid()));  // waiting for A
    File b = test::open_file(dir / "B", O_RDWR);
    EXPECT_EQ(lock_for_update(b), Error::in_use);
    a.reset();
    const int status = other.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// In a child: the cleanup signals as a shell would leave them for a
// program it starts, whatever the test runner ignores, and handlers a run
// before in this process installed put back, so the child installs its own.
void default_cleanup_signals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    forget_process_facts();
}

// Whole-file reads and writes by plain calls: the signal table makes
// thousands of them, which the streams make slow under the sanitizers.
void put(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    ::close(fd);
}
std::string got(const fs::path& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(nothing)";
    char block[8192];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

// `count` members named PREFIX000.BIN on, the first of `base` bytes, each
// `step` more than the one before.
std::vector<Member> numbered_members(unsigned count, char prefix, std::size_t base, std::size_t step) {
    std::vector<Member> members;
    for (unsigned i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%03u.BIN", prefix, i);
        members.push_back({name, test::pattern_bytes(base + step * i, i + 1)});
    }
    return members;
}
// A hundred members, each over an older file of its name.
std::vector<Member> hundred_members() { return numbered_members(100, 'M', 2000, 37); }
std::string older_bytes(const Member& m) { return "the older " + m.name; }
// Forty members copied in chunks, not read from the window.
std::vector<Member> large_members() { return numbered_members(40, 'W', 70000, 4099); }

struct SignalCase {
    const char* what;
    bool build;
    bool unnamed;  // O_TMPFILE
    int rounds;    // a replacing build forces its container to disk, which takes longer
    bool large = false;  // a break of members copied in chunks
    bool fresh = false;  // a break where no member's name is taken: each written at its name
};

// SIGINT, SIGTERM or SIGHUP at a random time into a break of a hundred
// members over existing files or at free names (or of forty large ones),
// or a build of twenty over a container: no hidden name is left, and every
// file holds its old bytes or its new ones; a member at a free name is
// whole or absent.
TEST(Signals, AtARandomTimeLeaveNoHiddenNameAndNoFileHalfMade) {
    std::vector<SignalCase> cases{{"a break, named staged files", false, false, 70},
                                  {"a build, named staged file", true, false, 35},
                                  {"a break of large members, named staged files", false, false, 140, true},
                                  {"a break of new members", false, false, 70, false, true},
                                  {"a break of new large members", false, false, 140, true, true}};
    if (facilities().tmpfile) {
        cases.push_back({"a break, unnamed staged files", false, true, 70});
        cases.push_back({"a build, unnamed staged file", true, true, 35});
        cases.push_back({"a break of large members, unnamed staged files", false, true, 70, true});
    } else {
        std::cout << "[          ] this backend has no unnamed files: named staged files only\n";
    }
    const auto few_members = hundred_members();
    const std::string few_kesto = test::container_of(few_members);
    const auto large = large_members();
    const std::string large_kesto = test::container_of(large);
    const std::vector<Member> listed(few_members.begin(), few_members.begin() + 20);
    const std::string built = test::container_of(listed);
    const std::string old_container = test::container_of({{"OLD.BIN", "an older container"}});
    std::string list = "20";
    for (const auto& m : listed) list += " " + m.name;
    std::mt19937 random(20261224);
    int signalled = 0, rounds = 0;
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& members = c.large ? large : few_members;
        const std::string& kesto = c.large ? large_kesto : few_kesto;
        test::TempDir dir;
        // What a run may have changed is put back before each.
        if (c.build) {
            for (const auto& m : listed) put(dir / m.name, m.bytes);
            put(dir / "LIST", list);
        } else {
            put(dir / "C.KST", kesto);
        }
        const auto reset = [&] {
            if (c.build) {
                put(dir / "C.KST", old_container);
            } else if (c.fresh) {
                for (const auto& m : members) ::unlink((dir / m.name).c_str());
            } else {
                for (const auto& m : members) put(dir / m.name, older_bytes(m));
            }
        };
        const auto run = [&] {
            default_cleanup_signals();
            facilities().tmpfile = c.unnamed;
            if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
            const Outcome o = c.build ? build_kesto("C.KST", "LIST") : break_kesto("C.KST");
            ::_exit(o.stopped() || o.write_failed || o.read_failed ? 1 : 0);
        };
        // How long a whole run takes here: the signals fall within it.
        reset();
        const auto started = Clock::now();
        {
            Child whole(run);
            const int status = whole.wait();
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
        for (int round = 0; round < c.rounds; ++round, ++rounds) {
            SCOPED_TRACE("round " + std::to_string(round));
            reset();
            const int signal = std::array{SIGINT, SIGTERM, SIGHUP}[static_cast<std::size_t>(round) % 3];
            const auto delay = std::uniform_int_distribution<decltype(span)>(0, span)(random);
            Child child(run);
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::kill(child.pid(), signal);
            const int status = child.wait();
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal);
                ++signalled;
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            EXPECT_EQ(test::hidden_names(dir.path()), std::vector<std::string>{});
            for (const auto& m : c.build ? listed : members) {
                const std::string bytes = got(dir / m.name);
                if (c.build) {
                    EXPECT_EQ(bytes, m.bytes) << m.name;
                } else {
                    const std::string before = c.fresh ? std::string("(nothing)") : older_bytes(m);
                    EXPECT_TRUE(bytes == m.bytes || bytes == before) << m.name << ": " << bytes.size() << " other bytes";
                }
            }
            const std::string container = got(dir / "C.KST");
            if (c.build) {
                EXPECT_TRUE(container == old_container || container == built) << container.size() << " other bytes";
            } else {
                EXPECT_EQ(container, kesto);
            }
            if (HasFailure()) return;
        }
    }
    // The table reached the runs: most signals fell inside one.
    EXPECT_GT(signalled, rounds / 3);
    std::cout << "[          ] " << signalled << " of " << rounds << " runs ended by their signal\n";
}

// A signal that falls while another process's file stands under a hidden
// name (swapped there by a racer, say) leaves that file: the handlers
// remove only the files the run made or replaced.
TEST(Signals, LeaveWhatAnotherProcessPutUnderAHiddenName) {
    test::TempDir dir;
    const std::string theirs = "another process's file";
    Child child([&] {
        default_cleanup_signals();
        facilities().tmpfile = false;
        File root = test::open_file(dir.path(), O_RDONLY | O_DIRECTORY);
        auto staged = StagedFile::create(root);
        const auto hidden = test::hidden_names(dir.path());
        if (!staged || hidden.size() != 1) ::_exit(3);
        test::write_file(dir / "THEIRS", theirs);
        if (::rename((dir / "THEIRS").c_str(), (dir / hidden[0]).c_str()) != 0) ::_exit(4);
        ::raise(SIGTERM);
        ::_exit(5);
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const auto hidden = test::hidden_names(dir.path());
    ASSERT_EQ(hidden.size(), 1u) << "the other process's file was removed";
    EXPECT_EQ(test::read_file(dir / hidden[0]), theirs);
}

// A signal that falls while the run holds them (as it does while a new
// member's file is made and entered in the table) waits, and ends the run
// once the hold is let go: by then the new file is known, and removed.
TEST(Signals, FallingWhileHeldWaitForTheNewFileToBeKnown) {
    test::TempDir dir;
    Child child([&] {
        default_cleanup_signals();
        File root = test::open_file(dir.path(), O_RDONLY | O_DIRECTORY);
        posix::hold_signals();
        ::raise(SIGTERM);
        test::write_file(dir / "WAITED", "");
        // Made under a hold of its own, whose end raises the signal that waited.
        auto made = NewFile::create(root, "N.BIN");
        ::_exit(made ? 3 : 4);
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(test::listing(dir.path()), std::vector<std::string>{"WAITED"});
}

// Racers against `name` in `dir`: each exchanges it with another name (or
// moves what stands there to the other name and back). They run as threads
// of one process, each round until told to stop or a bounded number of
// steps; the process is stopped and reaped when the object goes.
class Racers {
public:
    enum Way { exchanges, moves };
    struct Racer {
        std::string other;
        Way way;
    };
    Racers(int dir, const std::string& name, const std::vector<Racer>& racers)
        : stop_(static_cast<std::atomic<int>*>(
              ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))),
          child_([&] {
              while (go_.take()) {
                  std::atomic<std::size_t> running{0};
                  std::vector<std::thread> threads;
                  for (const Racer& r : racers)
                      threads.emplace_back([&, r] {
                          for (int i = 0; i < kSteps && (i == 0 || stop_->load() == 0); ++i) {
                              if (r.way == exchanges) {
                                  ::renameat2(dir, name.c_str(), dir, r.other.c_str(), RENAME_EXCHANGE);
                              } else if (::renameat2(dir, name.c_str(), dir, r.other.c_str(), RENAME_NOREPLACE) == 0) {
                                  ::renameat2(dir, r.other.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
                              }
                              if (i == 0 && ++running == racers.size()) started_.give();
                          }
                      });
                  for (auto& t : threads) t.join();
                  done_.give();
              }
          }) {}

    Racers(const Racers&) = delete;
    Racers& operator=(const Racers&) = delete;
    ~Racers() {
        child_.stop();
        ::munmap(stop_, sizeof *stop_);
    }

    // A round of racing: returns once every racer has made its first step.
    void start() const {
        stop_->store(0);
        go_.give();
        EXPECT_TRUE(started_.take());
    }
    // Stops the round's racing; returns once it is over.
    void finish() const {
        stop_->store(1);
        EXPECT_TRUE(done_.take());
    }

private:
    static constexpr int kSteps = 20000;
    Signal go_, started_, done_;
    std::atomic<int>* stop_;  // shared with the racing process
    Child child_;
};

// What stands at a name, as the racer test tells things apart.
std::string what_is(const fs::path& path, const std::string& ours) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISDIR(st.st_mode))
        return test::listing(path) == std::vector<std::string>{"INSIDE"} && test::read_file(path / "INSIDE") == "held"
                   ? "the directory"
                   : "a directory emptied";
    if (S_ISFIFO(st.st_mode)) return "the FIFO";
    if (!S_ISREG(st.st_mode)) return "something else";
    const std::string bytes = test::read_file(path);
    if (bytes == ours) return "ours";
    return bytes;  // the old file's or the racer's file's bytes
}

struct RaceCase {
    const char* what;
    std::vector<Racers::Racer> racers;
    // While the name stands, what a commit displaced is given back but for
    // a racer that keeps the staged file away for 64 exchanges in a row
    // (which a loaded machine allows now and then); a name moved away can
    // leave it under the hidden name.
    bool name_always_stands;
};

// Three racers exchange the name a commit replaces with a directory, a
// FIFO and a file of theirs, or move it away and back. However the commit
// ends, nothing is lost or doubled, the staged file is under no hidden
// name, and a hidden name left holding another's thing is the one
// displaced_to() gives, with the commit failed as changed.
TEST(LostRace, ThreeRacersNothingLostOursNeverHiddenWhatIsHiddenIsSaid) {
    if (!facilities().exchange) GTEST_SKIP() << "the plain rename cannot look at what it replaces";
    constexpr int kRounds = 250;
    const std::string old_bytes = "the file that was checked";
    const std::string racers_bytes = "a racer's own file";
    const std::vector<RaceCase> cases{
        {"a directory, a FIFO and a file exchanged with the name",
         {{"D", Racers::exchanges}, {"F", Racers::exchanges}, {"X", Racers::exchanges}},
         true},
        {"a directory and a FIFO exchanged with the name, which is moved away and back",
         {{"D", Racers::exchanges}, {"F", Racers::exchanges}, {"N", Racers::moves}},
         false},
    };
    int displaced_seen = 0, committed = 0;
    for (const RaceCase& c : cases) {
        int lost = 0, left = 0;
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? ", an unnamed staged file" : ", a named staged file"));
            const test::ScopedFacilities only(Facilities{true, unnamed, true, true});
            test::TempDir dir;
            const File root = test::open_file(dir.path(), O_RDONLY | O_DIRECTORY);
            const Racers racers(static_cast<int>(root.native()), "M", c.racers);
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                for (const auto& name : test::listing(dir.path())) fs::remove_all(dir / name);
                test::write_file(dir / "M", old_bytes);
                fs::create_directory(dir / "D");
                test::write_file(dir / "D" / "INSIDE", "held");
                ASSERT_EQ(::mkfifo((dir / "F").c_str(), 0644), 0);
                test::write_file(dir / "X", racers_bytes);
                const auto expected = look_up(root, "M");
                ASSERT_TRUE(expected);
                const std::string ours = "the staged file of round " + std::to_string(round);
                auto staged = StagedFile::create(root);
                ASSERT_TRUE(staged);
                ASSERT_EQ(write_at(staged->file(), 0, ours.data(), ours.size()), Error::none);
                racers.start();
                const Error committed_as = staged->commit("M", *expected, false);
                racers.finish();
                const std::string& displaced = staged->displaced_to();
                std::multiset<std::string> found;
                for (const auto& name : test::listing(dir.path())) {
                    const std::string what = what_is(dir / name, ours);
                    found.insert(what);
                    if (name.starts_with(".dazivari-")) {
                        EXPECT_NE(what, "ours") << name << " holds the staged file";
                        EXPECT_EQ(name, displaced) << name << " left unsaid, holding " << what;
                    }
                }
                if (!displaced.empty()) {
                    ++displaced_seen;
                    ++left;
                    EXPECT_EQ(committed_as, Error::changed);
                    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / displaced)))
                        << displaced << " is said but not there";
                }
                if (committed_as == Error::none) ++committed;
                if (committed_as == Error::changed) ++lost;
                // The racers' things are all still there, once each; the
                // checked file is gone only when the commit replaced it, and
                // ours is there only then, or where a commit that lost (and
                // said what it displaced) could not take it back.
                std::multiset<std::string> wanted{"the directory", "the FIFO", racers_bytes};
                if (committed_as == Error::none) {
                    wanted.insert("ours");
                } else {
                    EXPECT_EQ(committed_as, Error::changed);
                    wanted.insert(old_bytes);
                    if (found.contains("ours")) {
                        wanted.insert("ours");
                        EXPECT_FALSE(displaced.empty()) << "ours stands at a name, unsaid";
                    }
                }
                EXPECT_EQ(found, wanted);
                if (HasFailure()) return;
            }
        }
        std::cout << "[          ] " << c.what << ": " << left << " of " << lost << " lost races left a hidden name\n";
        if (c.name_always_stands) {
            EXPECT_LE(left * 10, lost) << "what was displaced was not given back";
        }
    }
    std::cout << "[          ] " << committed << " commits done, " << displaced_seen << " left a hidden name, said\n";
    // The table reached the lost races it is about.
    EXPECT_GT(displaced_seen, 0);
}

}  // namespace
