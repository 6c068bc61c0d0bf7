// Nothing is passed over in silence: every run that does not do all it was
// asked says what, on standard output, and ends with status 1 (or 2 when it failed); a run that can
// do nothing changes nothing on disk. End to end, one row per reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "run_support.hpp"

namespace {

namespace fs = test::fs;
using test::Member;
using test::said;

// Everything beneath `root`, each path with what it is: a regular file's
// bytes (its size only for a large one), a link's target, a directory's
// permission bits, or another kind.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        if (e.is_symlink()) {
            out[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            out[name] = "directory " + std::to_string(static_cast<unsigned>(e.status().permissions()));
        } else if (e.is_regular_file() && e.file_size() > (1u << 20)) {
            out[name] = "file of " + std::to_string(e.file_size()) + " bytes";
        } else if (e.is_regular_file()) {
            out[name] = "file " + test::read_file(e.path());
        } else {
            out[name] = "other";
        }
    }
    return out;
}

// A directory an ordinary user may work in.
void open_to_all(const fs::path& dir) { fs::permissions(dir, fs::perms::all); }

void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }

void make_socket(const fs::path& p) {
    const kesto::File s(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof addr.sun_path);
    p.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(static_cast<int>(s.native()), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
}

// Builds: every row lists A.TXT and B.DAT around one name that cannot be
// packed; the container holds those two and the run says why, status 1.
TEST(PassedOver, EachReasonOfABuild) {
    test::TempDir dir;
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "B.DAT", "hello");
    fs::create_directory(dir / "SUB");
    make_fifo(dir / "PIPE");
    fs::create_symlink("LOOP", dir / "LOOP");  // opens only with ELOOP, even for root
    // Sparse: no disk taken, and a file passed over is never read.
    test::write_file(dir / "HUGE.BIN", "");
    fs::resize_file(dir / "HUGE.BIN", std::uint64_t{1} << 32);
    test::write_file(dir / "EDGE.BIN", "");
    fs::resize_file(dir / "EDGE.BIN", (std::uint64_t{1} << 32) - 3);  // fits alone, not after A.TXT's 3 bytes
    struct Case { const char* why; std::string list; std::string line; };
    const Case cases[] = {
        {"not found", "3 A.TXT NOPE.TXT B.DAT", "NOPE.TXT: not found"},
        {"shown safely", "3 A.TXT \x1b[2J\x7F B.DAT", "?[2J?: not found"},
        {"cannot be opened", "3 A.TXT LOOP B.DAT", "LOOP: cannot be opened"},
        {"a directory", "3 A.TXT SUB B.DAT", "SUB: not a regular file"},
        {"a FIFO", "3 A.TXT PIPE B.DAT", "PIPE: not a regular file"},
        {"longer than 12 bytes", "3 A.TXT ABCDEFGHI.TXT B.DAT", "ABCDEFGHI.TXT: longer than 12 bytes"},
        {"a NUL byte", std::string("3 A.TXT A\0B B.DAT", 17), "A?B: holds a NUL byte"},
        {"the container", "3 A.TXT C.KST B.DAT", "C.KST: is the container"},
        {"4 GiB", "3 A.TXT HUGE.BIN B.DAT", "HUGE.BIN: too large for the container"},
        {"beyond the 32-bit offset", "3 A.TXT EDGE.BIN B.DAT", "EDGE.BIN: too large for the container"},
        {"list ends early", "3 A.TXT B.DAT", "LIST.TXT: ends after 2 of its 3 names"},
    };
    const std::string built = test::container_of({{"A.TXT", "abc"}, {"B.DAT", "hello"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::write_file(dir / "C.KST", "an older container");
        test::write_file(dir / "LIST.TXT", c.list);
        auto expected = snapshot(dir.path());
        test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}), said({c.line}));
        expected["C.KST"] = "file " + built;
        EXPECT_EQ(snapshot(dir.path()), expected);
    }
}

// Breaks: every row's container holds A and B around one member that cannot
// be written; A and B come out, nothing else changes, and the run says why.
TEST(PassedOver, EachReasonOfABreak) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    struct Case { const char* why; std::string member; std::string line; };
    const Case cases[] = {
        {"a parent component", "../X.TXT", "../X.TXT: unsafe name"},
        {"absolute: beneath, once the root is off", "/proc/X.TXT", "/proc/X.TXT: no such directory"},
        {"a drive, then a parent", "C:..\\X.TXT", "C:..\\X.TXT: unsafe name"},
        {"the tool's own hidden form", ".dazivari-9", ".dazivari-9: reserved name"},
        {"empty", "", ": empty name"},
        {"a directory part only", "SUB/", "SUB/: empty name"},
        {"a dot", "SUB/.", "SUB/.: empty name"},
        {"directory missing", "NODIR/X", "NODIR/X: no such directory"},
        {"shown safely", "N\x7FO\x1b/X", "N?O?/X: no such directory"},
        {"directory part a file", "FILE/X", "FILE/X: no such directory"},
        {"directory part leads outside", "OUT/X", "OUT/X: no such directory"},
        {"a directory stands there", "SUB", "SUB: not a regular file"},
        {"a FIFO stands there", "PIPE", "PIPE: not a regular file"},
        {"a socket stands there", "SOCK", "SOCK: not a regular file"},
        {"read-only", "RO.TXT", "RO.TXT: read-only"},
        // Writable by its owner: not read-only, but not for this user.
        {"another user's file", "ROOTS.TXT", "ROOTS.TXT: permission denied"},
        {"the container", "./C.KST", "./C.KST: is the container"},
        {"no permission in the directory", "RODIR/X", "RODIR/X: permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::TempDir outer;  // the work directory's parent: nothing may change here either
        open_to_all(outer.path());
        const auto work = outer / "work";
        fs::create_directories(work / "SUB");
        fs::create_directory(outer / "ELSE");
        for (const auto& d : {work, work / "SUB", outer / "ELSE"}) open_to_all(d);
        fs::create_symlink("../ELSE", work / "OUT");
        test::write_file(work / "FILE", "a file");
        make_fifo(work / "PIPE");
        make_socket(work / "SOCK");
        test::write_file(work / "RO.TXT", "read only");
        fs::permissions(work / "RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        test::write_file(work / "ROOTS.TXT", "the test's own");
        fs::permissions(work / "ROOTS.TXT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
        fs::create_directory(work / "RODIR");
        fs::permissions(work / "RODIR", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        const std::string kesto = test::container_of({{"A", "a"}, {c.member, "passed over"}, {"B", "b"}});
        test::write_file(work / "C.KST", kesto);
        auto expected = snapshot(outer.path());
        // As an ordinary user, so that permissions hold even for root.
        test::expect_run(test::run_unprivileged(work, {"-BREAK", "C.KST"}), said({c.line}));
        expected["work/A"] = "file a";
        expected["work/B"] = "file b";
        EXPECT_EQ(snapshot(outer.path()), expected);
    }
}

// A container that cannot be read, or is none: a break and a listing say so
// and do nothing else.
TEST(Refused, ContainerThatCannotBeRead) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    test::TempDir dir;
    open_to_all(dir.path());
    test::write_file(dir / "SECRET.KST", test::container_of({{"A", "a"}}));
    fs::permissions(dir / "SECRET.KST", fs::perms::none);
    fs::create_directory(dir / "DIR");
    fs::copy_file(DAZIVARI_SOURCE_DIR "/README.md", dir / "README.md");
    test::write_file(dir / "ZIP.KST", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + std::string(20, '\0') + "A.TXT");
    test::write_file(dir / "ZEROS.KST", std::string(11, '\0'));
    test::write_file(dir / "SHORT.KST", "Kestopac");
    // Whole but for the case of the signature: its member would come out.
    test::write_file(dir / "LOWER.KST", test::raw_container(1, {{"A", 0, 1}}, "a", "kestopack"));
    struct Case { const char* name; const char* reason; };
    const Case cases[] = {
        {"NONE.KST", "not found"}, {"SECRET.KST", "permission denied"}, {"DIR", "not a regular file"},
        {"README.md", "not a kesto file"}, {"ZIP.KST", "not a kesto file"}, {"ZEROS.KST", "not a kesto file"},
        {"SHORT.KST", "not a kesto file"}, {"LOWER.KST", "not a kesto file"},
    };
    for (const auto& c : cases) {
        for (const std::string option : {"-BREAK", "-LIST"}) {
            SCOPED_TRACE(option + " " + c.name);
            const auto before = snapshot(dir.path());
            test::expect_refused(test::run_unprivileged(dir.path(), {option, c.name}), std::string(c.name) + ": " + c.reason);
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

// A build that can do nothing: the old container stays byte for byte, and
// an absent one is not created.
TEST(Refused, BuildThatCanDoNothing) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    test::TempDir dir;
    open_to_all(dir.path());
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "GOOD.LST", "1 A.TXT");
    test::write_file(dir / "OLD.KST", "an older container, kept");
    fs::permissions(dir / "OLD.KST", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    test::write_file(dir / "RO.KST", "a container of another user's");
    test::write_file(dir / "RO444.KST", "a read-only container");
    fs::permissions(dir / "RO444.KST", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(dir / "DIR");
    test::write_file(dir / "SECRET.LST", "1 A.TXT");
    fs::permissions(dir / "SECRET.LST", fs::perms::none);
    const std::map<std::string, std::string> lists{
        {"EMPTY.LST", ""}, {"WORD.LST", "A.TXT\n"}, {"SIGN.LST", "-\nA.TXT"},
        {"C65536.LST", "65536 A.TXT"}, {"C70000.LST", "70000\r\nA.TXT\r\n"}, {"MINUS.LST", "-1 A.TXT"}};
    for (const auto& [name, text] : lists) test::write_file(dir / name, text);
    struct Case { std::string container, list, line; };
    std::vector<Case> cases;
    // What is wrong with the list, for an old container and for none.
    for (const std::string container : {"OLD.KST", "NEW.KST"}) {
        for (const auto& [list, reason] : std::vector<std::pair<std::string, std::string>>{
                 {"NOPE.LST", "not found"}, {"SECRET.LST", "permission denied"}, {"DIR", "not a regular file"},
                 {"EMPTY.LST", "does not begin with a count"}, {"WORD.LST", "does not begin with a count"},
                 {"SIGN.LST", "does not begin with a count"}, {"C65536.LST", "count above 65535"},
                 {"C70000.LST", "count above 65535"}, {"MINUS.LST", "count below 0"}})
            cases.push_back({container, list, list + ": " + reason});
    }
    // What is wrong with the container.
    cases.push_back({"OLD.KST", "OLD.KST", "OLD.KST: is the container"});
    cases.push_back({"NODIR/X.KST", "GOOD.LST", "NODIR/X.KST: no such directory"});
    cases.push_back({"DIR", "GOOD.LST", "DIR: not a regular file"});
    // Writable by its owner, not by this user; and writable by no one.
    cases.push_back({"RO.KST", "GOOD.LST", "RO.KST: permission denied"});
    cases.push_back({"RO444.KST", "GOOD.LST", "RO444.KST: read-only"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container + " from " + c.list);
        const auto before = snapshot(dir.path());
        // As an ordinary user, so that permissions hold even for root.
        test::expect_refused(test::run_unprivileged(dir.path(), {"-BUILD", c.container, c.list}), c.line);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// The system's own reason, in each operation where it applies, said as
// plainly as the cause: a missing directory part; something other than a
// regular file; permission denied apart from read-only (a file no one may
// write). As an ordinary user, so that permissions hold even for root.
struct ReasonRow {
    const char* operation;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    bool makes_empty_container = false;  // a build whose every listed name is passed over
    const char* unix_only = nullptr;     // what the row needs that the emulator cannot show
};

// Wine shows a FIFO or a socket as nothing Windows has.
constexpr const char* kUnixNodes = "FIFOs and sockets";

// A directory of everything the rows name, open to all.
void set_up_reasons(const fs::path& dir) {
    open_to_all(dir);
    test::write_file(dir / "A.TXT", "abc");
    test::write_file(dir / "GOOD.LST", "1 A.TXT");
    test::write_file(dir / "C.KST", test::container_of({{"M", "m"}}));
    test::write_file(dir / "FILE", "a file, not a directory");
    fs::create_directory(dir / "SUB");
    make_fifo(dir / "PIPE");
    make_socket(dir / "SOCK");
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto owner_writes = read_only | fs::perms::owner_write;
    for (const char* name : {"ROOTS.KST", "ROOTS.TXT"}) {
        test::write_file(dir / name, "the test's own");
        fs::permissions(dir / name, owner_writes);
    }
    for (const char* name : {"RO444.KST", "RO444.TXT"}) {
        test::write_file(dir / name, "no one's to write");
        fs::permissions(dir / name, read_only);
    }
    for (const char* name : {"SECRET.KST", "SECRET.LST", "SECRET.TXT"}) {
        test::write_file(dir / name, name == std::string("SECRET.KST") ? test::container_of({{"M", "m"}}) : "1 A.TXT");
        fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::create_directory(dir / "RODIR");
    fs::permissions(dir / "RODIR", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "NOSEARCH");
    for (const char* name : {"C.KST", "L", "F"}) test::write_file(dir / "NOSEARCH" / name, "1 A.TXT");
    fs::permissions(dir / "NOSEARCH", fs::perms::owner_all);
    // Lists whose every name is passed over, and containers whose every member is.
    test::write_file(dir / "NODIR.LST", "2 NODIR/A.TXT FILE/A.TXT");
    test::write_file(dir / "NOTREG.LST", "2 SUB SOCK");
    test::write_file(dir / "PERM.LST", "2 SECRET.TXT NOSEARCH/F");
    test::write_file(dir / "NODIR.KST", test::container_of({{"NODIR/X", "x"}, {"FILE/X", "x"}}));
    test::write_file(dir / "NOTREG.KST", test::container_of({{"SUB", "x"}, {"PIPE", "x"}, {"SOCK", "x"}}));
    test::write_file(dir / "PERM.KST", test::container_of({{"ROOTS.TXT", "x"}, {"RODIR/X", "x"}, {"NOSEARCH/X", "x"}}));
    test::write_file(dir / "RO.KST", test::container_of({{"RO444.TXT", "x"}}));
}

void expect_reason_rows(const fs::path& dir, const std::vector<ReasonRow>& rows, const fs::path& cwd) {
    for (const auto& row : rows) {
        std::string command;
        for (const auto& a : row.args) command += " " + a;
        SCOPED_TRACE(std::string(row.operation) + ":" + command);
        if (row.unix_only != nullptr && test::under_emulator()) continue;
        const auto before = snapshot(dir);
        // Wine runs only for the owner of its prefix: there the rows run as
        // this user, and those that need another user's permissions are skipped.
        const auto run = test::under_emulator() ? test::run_dazivari(cwd, row.args) : test::run_unprivileged(cwd, row.args);
        // A line that names the container or the list itself refuses the run.
        const bool refused = row.lines.size() == 1 && (row.lines[0].starts_with(row.args[1] + ": ") ||
                                                       (row.args.size() > 2 && row.lines[0].starts_with(row.args[2] + ": ")));
        test::expect_run(run, refused ? test::kFailed : test::kPassedOver, said(row.lines));
        if (row.makes_empty_container) {
            EXPECT_EQ(test::read_file(cwd / row.args[1]), test::container_of({}));
            fs::remove(cwd / row.args[1]);
        }
        EXPECT_EQ(snapshot(dir), before);
    }
}

TEST(Reasons, NoSuchDirectoryInEachOperation) {
    const test::TempDir dir;
    set_up_reasons(dir.path());
    expect_reason_rows(dir.path(), {
        {"build, the container", {"-BUILD", "NODIR/X.KST", "GOOD.LST"}, {"NODIR/X.KST: no such directory"}},
        {"build, the container under a file", {"-BUILD", "FILE/X.KST", "GOOD.LST"}, {"FILE/X.KST: no such directory"}},
        {"build, the list", {"-BUILD", "X.KST", "NODIR/L"}, {"NODIR/L: no such directory"}},
        {"build, the list under a file", {"-BUILD", "X.KST", "FILE/L"}, {"FILE/L: no such directory"}},
        {"build, listed names", {"-BUILD", "X.KST", "NODIR.LST"},
         {"NODIR/A.TXT: no such directory", "FILE/A.TXT: no such directory"}, true},
        {"break, the container", {"-BREAK", "NODIR/C.KST"}, {"NODIR/C.KST: no such directory"}},
        {"break, the container under a file", {"-BREAK", "FILE/C.KST"}, {"FILE/C.KST: no such directory"}},
        {"break, member names", {"-BREAK", "NODIR.KST"}, {"NODIR/X: no such directory", "FILE/X: no such directory"}},
        {"list, the container", {"-LIST", "NODIR/C.KST"}, {"NODIR/C.KST: no such directory"}},
        {"list, the container under a file", {"-LIST", "FILE/C.KST"}, {"FILE/C.KST: no such directory"}},
    }, dir.path());
}

// A directory, a FIFO or a socket, wherever a regular file is wanted: the
// same words in all three operations. (A FIFO is a list: it is waited for.)
TEST(Reasons, NotARegularFileInEachOperation) {
    const test::TempDir dir;
    set_up_reasons(dir.path());
    expect_reason_rows(dir.path(), {
        {"build, the container", {"-BUILD", "SUB", "GOOD.LST"}, {"SUB: not a regular file"}},
        {"build, the container", {"-BUILD", "PIPE", "GOOD.LST"}, {"PIPE: not a regular file"}, false, kUnixNodes},
        {"build, the container", {"-BUILD", "SOCK", "GOOD.LST"}, {"SOCK: not a regular file"}, false, kUnixNodes},
        {"build, the list", {"-BUILD", "X.KST", "SUB"}, {"SUB: not a regular file"}},
        {"build, the list", {"-BUILD", "X.KST", "SOCK"}, {"SOCK: not a regular file"}, false, kUnixNodes},
        {"build, listed names", {"-BUILD", "X.KST", "NOTREG.LST"}, {"SUB: not a regular file", "SOCK: not a regular file"},
         true, kUnixNodes},
        {"break, the container", {"-BREAK", "SUB"}, {"SUB: not a regular file"}},
        {"break, the container", {"-BREAK", "PIPE"}, {"PIPE: not a regular file"}, false, kUnixNodes},
        {"break, the container", {"-BREAK", "SOCK"}, {"SOCK: not a regular file"}, false, kUnixNodes},
        {"break, members", {"-BREAK", "NOTREG.KST"},
         {"SUB: not a regular file", "PIPE: not a regular file", "SOCK: not a regular file"}, false, kUnixNodes},
        {"list, the container", {"-LIST", "SUB"}, {"SUB: not a regular file"}},
        {"list, the container", {"-LIST", "PIPE"}, {"PIPE: not a regular file"}, false, kUnixNodes},
        {"list, the container", {"-LIST", "SOCK"}, {"SOCK: not a regular file"}, false, kUnixNodes},
    }, dir.path());
}

// A device, as container or list, in each operation; a node of the null
// device made in the test's own directory, where the process may make one.
TEST(Reasons, DeviceIsNotARegularFileInEachOperation) {
    const test::TempDir dir;
    set_up_reasons(dir.path());
    if (::mknod((dir / "NULLDEV").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    test::write_file(dir / "DEV.LST", "1 NULLDEV");
    test::write_file(dir / "DEV.KST", test::container_of({{"NULLDEV", "x"}}));
    expect_reason_rows(dir.path(), {
        {"build, the container", {"-BUILD", "NULLDEV", "GOOD.LST"}, {"NULLDEV: not a regular file"}},
        {"build, the list", {"-BUILD", "X.KST", "NULLDEV"}, {"NULLDEV: not a regular file"}},
        {"build, a listed name", {"-BUILD", "X.KST", "DEV.LST"}, {"NULLDEV: not a regular file"}, true},
        {"break, the container", {"-BREAK", "NULLDEV"}, {"NULLDEV: not a regular file"}},
        {"break, a member", {"-BREAK", "DEV.KST"}, {"NULLDEV: not a regular file"}},
        {"list, the container", {"-LIST", "NULLDEV"}, {"NULLDEV: not a regular file"}},
    }, dir.path());
}

// Permission denied where the user may not read, or may not write what
// others may: read-only only for a file no one may write.
TEST(Reasons, PermissionDeniedApartFromReadOnlyInEachOperation) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    const test::TempDir dir;
    set_up_reasons(dir.path());
    expect_reason_rows(dir.path(), {
        {"build, the container", {"-BUILD", "ROOTS.KST", "GOOD.LST"}, {"ROOTS.KST: permission denied"}},
        {"build, the container", {"-BUILD", "RO444.KST", "GOOD.LST"}, {"RO444.KST: read-only"}},
        {"build, a new container", {"-BUILD", "RODIR/X.KST", "GOOD.LST"}, {"RODIR/X.KST: permission denied"}},
        {"build, the container's directory", {"-BUILD", "NOSEARCH/X.KST", "GOOD.LST"}, {"NOSEARCH/X.KST: permission denied"}},
        {"build, the list", {"-BUILD", "X.KST", "SECRET.LST"}, {"SECRET.LST: permission denied"}},
        {"build, the list's directory", {"-BUILD", "X.KST", "NOSEARCH/L"}, {"NOSEARCH/L: permission denied"}},
        {"build, listed names", {"-BUILD", "X.KST", "PERM.LST"},
         {"SECRET.TXT: permission denied", "NOSEARCH/F: permission denied"}, true},
        {"break, the container", {"-BREAK", "SECRET.KST"}, {"SECRET.KST: permission denied"}},
        {"break, the container's directory", {"-BREAK", "NOSEARCH/C.KST"}, {"NOSEARCH/C.KST: permission denied"}},
        {"break, members", {"-BREAK", "PERM.KST"},
         {"ROOTS.TXT: permission denied", "RODIR/X: permission denied", "NOSEARCH/X: permission denied"}},
        {"break, a member", {"-BREAK", "RO.KST"}, {"RO444.TXT: read-only"}},
        {"list, the container", {"-LIST", "SECRET.KST"}, {"SECRET.KST: permission denied"}},
        {"list, the container's directory", {"-LIST", "NOSEARCH/C.KST"}, {"NOSEARCH/C.KST: permission denied"}},
    }, dir.path());
}

// A read-only file system (a tmpfs of the test's own, remounted read-only):
// read-only for the container and the members, new or standing, whoever
// runs the tool.
TEST(Reasons, ReadOnlyFileSystemInEachOperation) {
    SKIP_UNDER_EMULATOR("mounts (the wine server, outside the test's mount namespace, does not see them)");
    if (const std::string why = test::no_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    const test::TempDir dir;
    set_up_reasons(dir.path());
    fs::create_directory(dir / "ROFS");
    test::PrivateTmpfs rofs(dir / "ROFS", 1 << 20);
    test::write_file(dir / "ROFS" / "C.KST", "an older container");
    test::write_file(dir / "ROFS" / "M", "a file that stood there");
    test::write_file(dir / "ROFS" / "TWO.KST", test::container_of({{"M", "m"}, {"NEW", "n"}}));
    rofs.make_read_only();
    expect_reason_rows(dir.path(), {
        {"build, the container", {"-BUILD", "ROFS/C.KST", "GOOD.LST"}, {"ROFS/C.KST: read-only"}},
        {"build, a new container", {"-BUILD", "ROFS/NEW.KST", "GOOD.LST"}, {"ROFS/NEW.KST: read-only"}},
    }, dir.path());
    expect_reason_rows(dir.path(), {
        {"break, members", {"-BREAK", "TWO.KST"}, {"M: read-only", "NEW: read-only"}},
    }, dir / "ROFS");
}

// Standard output that cannot take the texts: the work is still done, and
// the run fails, for nothing it said was read; a closed pipe does not kill the process.
TEST(Output, StandardOutputThatCannotTakeTheTexts) {
    const std::function<void()> sinks[] = {
        [] {
            const int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, 1) < 0) ::_exit(125);
        },
        [] {
            int p[2];
            if (::pipe(p) != 0 || ::dup2(p[1], 1) < 0) ::_exit(125);
            ::close(p[0]);  // no reader: a write gives SIGPIPE, or EPIPE
        },
    };
    const std::vector<Member> members{{"A.TXT", "abc"}, {"B.DAT", "hello"}};
    const Member kesto{"C.KST", test::container_of(members)};
    struct Case { std::vector<std::string> args; std::vector<Member> before, after; };
    const Case cases[] = {
        {{"-LIST", "C.KST"}, {kesto}, {}},
        {{"-BUILD", "C.KST", "LIST.TXT"}, {members[0], members[1], {"LIST.TXT", "2 A.TXT B.DAT"}, {"C.KST", "old"}}, {kesto}},
        {{"-BREAK", "C.KST"}, {kesto}, members},
    };
    for (std::size_t s = 0; s < std::size(sinks); ++s) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args[0] + (s == 0 ? " on /dev/full" : " on a closed pipe"));
            test::TempDir dir;
            for (const auto& m : c.before) test::write_file(dir / m.name, m.bytes);
            auto expected = snapshot(dir.path());
            const auto run = test::run_dazivari(dir.path(), c.args, sinks[s]);
            EXPECT_EQ(run.status, test::kFailed);
            EXPECT_EQ(run.err, "");
            for (const auto& m : c.after) expected[m.name] = "file " + m.bytes;
            EXPECT_EQ(snapshot(dir.path()), expected);
        }
    }
}

}  // namespace
