// What a replace keeps of the file it replaces, and runs under a small
// stack, few descriptors and directories an ordinary user only partly
// may use: end to end, through the built program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "run_support.hpp"

namespace {

using test::Member;
using test::said;
namespace fs = test::fs;

constexpr uid_t kNobody = 65534;
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// An ACL as the kernel stores it in its attribute, made here byte by byte
// (so that no ACL tool is needed): a version, then entries sorted by tag
// and id.
enum Tag : std::uint16_t { user_obj = 1, user = 2, group_obj = 4, group = 8, mask = 0x10, other = 0x20 };
struct AclEntry {
    Tag tag;
    std::uint16_t perm;  // r 4, w 2, x 1
    std::uint32_t id = ~0u;
};
std::string acl(const std::vector<AclEntry>& entries) {
    std::string bytes = test::le32(2);
    for (const auto& e : entries) {
        bytes.append(test::le16(e.tag));
        bytes.append(test::le16(e.perm));
        bytes.append(test::le32(e.id));
    }
    return bytes;
}

// The attribute's value, or nothing where the file has none.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(n));
    return value;
}
bool set_attribute(const fs::path& path, const char* name, const std::string& value) {
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// What a replace must keep, and what a new file must get.
struct Attributes {
    mode_t mode;
    std::optional<std::string> access_acl;
    std::optional<std::string> note;  // user.note
    bool operator==(const Attributes&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Attributes& a) {
    return os << std::oct << a.mode << std::dec << (a.access_acl ? " with an access ACL" : " without an ACL")
              << (a.note ? " noted " + *a.note : "");
}
Attributes attributes_of(const fs::path& path) {
    return {mode_of(path), attribute(path, kAccessAcl), attribute(path, "user.note")};
}

// The default ACL `u::rw,g::r,g:65534:rw,m::rw,o::OTHER` on a directory.
std::string default_acl(std::uint16_t other_perm) {
    return acl({{user_obj, 6}, {group_obj, 4}, {group, 6, kNobody}, {mask, 6}, {other, other_perm}});
}
// An access ACL that lets nobody read a 0640 file: u::rw,u:65534:r,g::r,m::r,o::-.
const std::string kNobodyMayRead = acl({{user_obj, 6}, {user, 4, kNobody}, {group_obj, 4}, {mask, 4}, {other, 0}});

// Whether this file system keeps ACLs and user attributes; why not, when not.
std::optional<std::string> lacks_attributes(const fs::path& dir) {
    const fs::path probe = dir / "PROBE";
    test::write_file(probe, "");
    std::optional<std::string> why;
    if (!set_attribute(probe, "user.note", "x"))
        why = std::string("the file system keeps no user attributes: ") + std::strerror(errno);
    else if (!set_attribute(probe, kAccessAcl, kNobodyMayRead))
        why = std::string("the file system keeps no ACLs: ") + std::strerror(errno);
    fs::remove(probe);
    return why;
}

const std::string kOldBytes = "the file that stood there";

struct AclCase {
    const char* what;
    std::optional<std::string> directory_default;  // on the directory, set after the old file was made
    mode_t old_mode;
    std::optional<std::string> old_acl;
    std::optional<std::string> old_note;
};

// A replaced container or member keeps exactly its mode, access ACL and
// user attribute, whatever the directory's default ACL would give a new
// file; a new file gets what a plain open(O_CREAT, 0666) gets there.
TEST(Permissions, ReplacedFileKeepsItsModeAclAndAttributesNewFileGetsTheDirectorysDefault) {
    SKIP_UNDER_EMULATOR("Unix modes, ACLs and extended attributes");
    {
        test::TempDir probe;
        if (const auto why = lacks_attributes(probe.path())) GTEST_SKIP() << *why;
    }
    const bool keeps_attributes = std::string(DAZIVARI_BACKEND) == "linux";
    const std::vector<AclCase> cases{
        {"a default ACL giving nobody's group rw", default_acl(4), 0644, std::nullopt, std::nullopt},
        {"a default ACL giving others rw", default_acl(6), 0644, std::nullopt, std::nullopt},
        {"a default ACL giving others rw, a 0600 file", default_acl(6), 0600, std::nullopt, std::nullopt},
        {"an access ACL and a user attribute", std::nullopt, 0640, kNobodyMayRead, "kept"},
        {"an access ACL under a default ACL", default_acl(6), 0640, kNobodyMayRead, std::nullopt},
        {"a user attribute under a default ACL", default_acl(4), 0604, std::nullopt, "a note"},
    };
    const std::string member = "the member's new bytes";
    for (const AclCase& c : cases) {
        for (const bool build : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (build ? ", a build over the container" : ", a break over a member"));
            test::TempDir dir;
            const fs::path old = dir / (build ? "C.KST" : "A.TXT");
            test::write_file(dir / "A.BIN", member);
            test::write_file(dir / "L", "1 A.BIN");
            if (!build) test::write_file(dir / "C.KST", test::container_of({{"A.TXT", member}, {"NEW.TXT", "new"}}));
            test::write_file(old, kOldBytes);
            ASSERT_EQ(::chmod(old.c_str(), c.old_mode), 0);
            if (c.old_acl) {
                ASSERT_TRUE(set_attribute(old, kAccessAcl, *c.old_acl));
            }
            if (c.old_note) {
                ASSERT_TRUE(set_attribute(old, "user.note", *c.old_note));
            }
            const Attributes kept = attributes_of(old);
            if (c.directory_default) {
                ASSERT_TRUE(set_attribute(dir.path(), kDefaultAcl, *c.directory_default));
            }
            // What a plain new file gets in this directory.
            const int plain = ::open((dir / "PLAIN").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(plain, 0);
            ::close(plain);
            const Attributes fresh = attributes_of(dir / "PLAIN");

            const auto run = build ? test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "L"})
                                   : test::run_dazivari(dir.path(), {"-BREAK", "C.KST"});
            test::expect_run(run, "");
            EXPECT_EQ(test::read_file(old), build ? test::container_of({{"A.BIN", member}}) : member);
            if (keeps_attributes) {
                EXPECT_EQ(attributes_of(old), kept);
            } else {
                // The POSIX backend keeps the bits alone, exactly.
                EXPECT_EQ(mode_of(old), kept.mode);
            }
            // A new file: the container built at a free name (staged where
            // the system has unnamed files) and a member at a free name.
            if (build) {
                test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", "NEW.KST", "L"}), "");
                EXPECT_EQ(attributes_of(dir / "NEW.KST"), fresh);
            } else {
                EXPECT_EQ(attributes_of(dir / "NEW.TXT"), fresh);
            }
        }
    }
}

// An access ACL whose mask is wider than its owning group's entry:
// u::rw,u:65534:r,g::-,m::r,o::-. The file's group bits show the mask, so
// the same file without the ACL (0640) would let its group read it.
const std::string kOnlyNobodyMayRead = acl({{user_obj, 6}, {user, 4, kNobody}, {group_obj, 0}, {mask, 4}, {other, 0}});

// A replace whose old file's ACL cannot be read (its attribute list or the
// ACL itself refused or failing, as on a failing disk or under a security
// module) does not go ahead: the new file would have the bits alone, wider
// than the ACL was. The old file keeps its bytes, bits and ACL, and the run
// says so and fails. Until then a refused list passed as a file without
// attributes, and the replace went on without the ACL.
TEST(Permissions, AnAclThatCannotBeReadStopsTheReplace) {
    SKIP_UNDER_EMULATOR("ACLs and LD_PRELOAD");
    if (!test::linux_backend())
        GTEST_SKIP() << "the plain POSIX backend reads no ACL: its replacing file has the bits alone (doc/hacking.md)";
    {
        test::TempDir probe;
        if (const auto why = lacks_attributes(probe.path())) GTEST_SKIP() << *why;
    }
    struct Call {
        const char* variable;
        const char* error;
        const char* reason;
    };
    const std::vector<Call> calls{{"DAZIVARI_FAIL_ATTRIBUTE_LISTS", "EIO", "input/output error"},
                                  {"DAZIVARI_FAIL_ATTRIBUTE_LISTS", "EACCES", "permission denied"},
                                  {"DAZIVARI_FAIL_ACL_READS", "EIO", "input/output error"},
                                  {"DAZIVARI_FAIL_ACL_READS", "EACCES", "permission denied"}};
    struct Target {
        const char* what;
        std::vector<std::string> args;
        const char* file;  // the old file, looked at by its name or through /proc
        const char* said;
    };
    const std::vector<Target> targets{{"a member", {"-BREAK", "S.KST"}, "S.TXT", "S.TXT"},
                                      {"a member in a directory", {"-BREAK", "S.KST"}, "SUB/S.TXT", "SUB\\S.TXT"},
                                      {"the container", {"-BUILD", "C.KST", "L"}, "C.KST", "C.KST"}};
    for (const Target& t : targets) {
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(t.what) + ", " + c.variable + "=" + c.error);
            test::TempDir dir, capture;
            fs::create_directory(dir / "SUB");
            const bool nested = t.file == std::string("SUB/S.TXT");
            test::write_file(dir / "S.KST", test::container_of({{nested ? "SUB\\S.TXT" : "S.TXT", "the member"}}));
            test::write_file(dir / "A.TXT", "abc");
            test::write_file(dir / "L", "1 A.TXT");
            const fs::path old = dir / t.file;
            test::write_file(old, kOldBytes);
            ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
            ASSERT_TRUE(set_attribute(old, kAccessAcl, kOnlyNobodyMayRead));
            const Attributes kept = attributes_of(old);
            const auto run = test::run_dazivari(dir.path(), t.args, [&] {
                test::preload_sync_log(capture / "sync.log");
                ::setenv(c.variable, c.error, 1);
            });
            test::expect_run(run, said({std::string(t.said) + ": kept its old bytes (" + c.reason + ")"}) + test::kWriteError);
            EXPECT_EQ(test::read_file(old), kOldBytes);
            EXPECT_EQ(attributes_of(old), kept);
            EXPECT_EQ(test::hidden_names(dir.path()), std::vector<std::string>{});
            EXPECT_EQ(test::hidden_names(dir / "SUB"), std::vector<std::string>{});
        }
    }
}

// A user attribute the new file is refused (as a file system or a security
// module may refuse it) does not stop the replace, for no one gains by its
// absence, but it is said as a note; an attribute whose setting fails
// otherwise (a failing disk) keeps the old file. Until then a refused one
// went without a word.
TEST(Permissions, AnAttributeTheNewFileIsRefusedIsSaid) {
    SKIP_UNDER_EMULATOR("extended attributes and LD_PRELOAD");
    if (!test::linux_backend()) GTEST_SKIP() << "the plain POSIX backend copies no extended attribute (doc/hacking.md)";
    {
        test::TempDir probe;
        if (const auto why = lacks_attributes(probe.path())) GTEST_SKIP() << *why;
    }
    struct Target {
        std::vector<std::string> args;
        const char* file;
        std::string member;  // the new file's bytes
    };
    const Target targets[] = {{{"-BREAK", "S.KST"}, "S.TXT", "the member"},
                              {{"-BUILD", "C.KST", "L"}, "C.KST", test::container_of({{"A.TXT", "abc"}})}};
    for (const Target& t : targets) {
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(std::string(t.file) + (refused ? ", the attribute refused" : ", a failing disk"));
            test::TempDir dir, capture;
            test::write_file(dir / "S.KST", test::container_of({{"S.TXT", "the member"}}));
            test::write_file(dir / "A.TXT", "abc");
            test::write_file(dir / "L", "1 A.TXT");
            const fs::path old = dir / t.file;
            test::write_file(old, kOldBytes);
            ASSERT_TRUE(set_attribute(old, "user.note", "a note"));
            const Attributes kept = attributes_of(old);
            const auto run = test::run_dazivari(dir.path(), t.args, [&] {
                test::preload_sync_log(capture / "sync.log");
                ::setenv("DAZIVARI_FAIL_ATTRIBUTE_SETS", refused ? "EACCES" : "EIO", 1);
            });
            if (refused) {
                test::expect_run(run, 0, said({std::string(t.file) + ": extended attributes not kept (permission denied)"}));
                EXPECT_EQ(test::read_file(old), t.member);
                EXPECT_EQ(attributes_of(old), (Attributes{kept.mode, std::nullopt, std::nullopt}));
            } else {
                test::expect_run(run, said({std::string(t.file) + ": kept its old bytes (input/output error)"}) +
                                          test::kWriteError);
                EXPECT_EQ(test::read_file(old), kOldBytes);
                EXPECT_EQ(attributes_of(old), kept);
            }
            EXPECT_EQ(test::hidden_names(dir.path()), std::vector<std::string>{});
        }
    }
}

// In the child: a stack limit of `kib` KiB.
std::function<void()> stack_limit(rlim_t kib) {
    return [kib] {
        const struct rlimit limit{kib << 10, kib << 10};
        ::setrlimit(RLIMIT_STACK, &limit);
    };
}

// In the child: no descriptor but the standard three, and at most `count`.
std::function<void()> descriptor_limit(rlim_t count) {
    return [count] {
        ::close_range(3, ~0U, 0);
        const struct rlimit limit{count, count};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };
}

// Twenty members, each over a file of its name.
std::vector<Member> twenty_members() {
    std::vector<Member> members;
    for (unsigned i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%u.BIN", i);
        members.push_back({name, test::pattern_bytes(3000 + i, i)});
    }
    return members;
}

// A break replaces every file under a descriptor limit that leaves room
// for one file at a time: each member's descriptors are given back before
// the next is made.
TEST(HeldForSpeed, BreakOverExistingFilesUnderFewDescriptorsReplacesThemAll) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    const auto members = twenty_members();
    for (const rlim_t n : {rlim_t{6}, rlim_t{7}}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(n));
        test::TempDir dir;
        test::write_file(dir / "C.KST", test::container_of(members));
        for (const auto& m : members) test::write_file(dir / m.name, "an older file of this name");
        const auto run = test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, descriptor_limit(n));
        test::expect_run(run, "");
        for (const auto& m : members) EXPECT_EQ(test::read_file(dir / m.name), m.bytes) << m.name;
        EXPECT_EQ(test::listing(dir.path()).size(), members.size() + 1);
    }
}

// No stack reservation: every command runs in 64 KiB of stack.
TEST(SmallStack, EveryCommandRunsIn64KiB) {
    test::TempDir dir;
    const std::vector<Member> members{{"A.BIN", test::pattern_bytes(70000, 1)}, {"B.BIN", "bee"}};
    for (const auto& m : members) test::write_file(dir / m.name, m.bytes);
    test::write_file(dir / "L", "2 A.BIN B.BIN");
    test::write_file(dir / "C.KST", "an old container");
    test::expect_run(test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "L"}, stack_limit(64)), "");
    EXPECT_EQ(test::read_file(dir / "C.KST"), test::container_of(members));
    const auto listed = test::run_dazivari(dir.path(), {"-LIST", "C.KST"}, stack_limit(64));
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("2 entries"), std::string::npos) << listed.out;
    test::TempDir out;
    fs::copy_file(dir / "C.KST", out / "C.KST");
    test::write_file(out / "A.BIN", "an older A");
    test::expect_run(test::run_dazivari(out.path(), {"-BREAK", "C.KST"}, stack_limit(64)), "");
    for (const auto& m : members) EXPECT_EQ(test::read_file(out / m.name), m.bytes);
}

// Lets every user reach `path` (search only).
void let_everyone_search(const fs::path& path) { ASSERT_EQ(::chmod(path.c_str(), 0711), 0); }

// A work directory of nobody's in `top`, with a listed file of `member`'s
// bytes, its list and, for a break, a container of it; at the name the run
// replaces (C.KST for a build, A.TXT for a break), a file of nobody's.
fs::path nobodys_work(const test::TempDir& top, bool build, const std::string& member) {
    let_everyone_search(top.path());
    const fs::path work = top / "W";
    fs::create_directory(work);
    test::write_file(work / "A.BIN", member);
    test::write_file(work / "L", "1 A.BIN");
    if (!build) test::write_file(work / "C.KST", test::container_of({{"A.TXT", member}}));
    test::write_file(work / (build ? "C.KST" : "A.TXT"), "the file that stood there");
    for (const auto& name : test::listing(work)) EXPECT_EQ(::chown((work / name).c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chown(work.c_str(), kNobody, kNobody), 0);
    return work;
}

// As nobody, over a set-user-id file of nobody's own: the writes clear the
// bit on the new file (nobody may not keep it while writing), and the
// replace gives it back, so the file has exactly its old bits.
TEST(Unprivileged, ReplacedSetIdFileKeepsItsBits) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    if (::geteuid() != 0) GTEST_SKIP() << "making files of nobody's needs root";
    for (const bool build : {true, false}) {
        SCOPED_TRACE(build ? "a build over the container" : "a break over a member");
        test::TempDir top;
        const std::string member = "the member's new bytes";
        const fs::path work = nobodys_work(top, build, member);
        const fs::path old = work / (build ? "C.KST" : "A.TXT");
        ASSERT_EQ(::chmod(old.c_str(), 04754), 0);
        const auto run = build ? test::run_unprivileged(work, {"-BUILD", "C.KST", "L"})
                               : test::run_unprivileged(work, {"-BREAK", "C.KST"});
        test::expect_run(run, "");
        EXPECT_EQ(test::read_file(old), build ? test::container_of({{"A.BIN", member}}) : member);
        EXPECT_EQ(mode_of(old), 04754u);
    }
}

// As nobody (in its own group alone, or in another as well), over a file of
// nobody's whose group is another: where the old group cannot be given,
// the new file gets no group bit and no set-gid bit, for its group is
// nobody's own, and that is said as a note; where it can, the bits stay.
// Until then a 0640 file of root's group became readable by nobody's. A
// set-uid file of another owner's loses that bit, said the same way.
TEST(Unprivileged, ReplacedFileOfAnotherGroupIsNeverWiderForItsGroup) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    if (::geteuid() != 0) GTEST_SKIP() << "making files of nobody's in root's group needs root";
    constexpr gid_t kOtherGroup = 4242;
    struct Case {
        const char* what;
        mode_t old_mode;
        uid_t old_owner;
        gid_t old_group;
        bool in_old_group;  // nobody is in the old group too
        mode_t new_mode;
        gid_t new_group;
        const char* note;  // said of the new file, if anything
    };
    const Case cases[] = {
        {"0640 of nobody and root's group", 0640, kNobody, 0, false, 0600, kNobody, "group not kept (permission denied)"},
        {"2750 of nobody and root's group", 02750, kNobody, 0, false, 0700, kNobody, "group not kept (permission denied)"},
        // The owner cannot be given, the group can.
        {"0660 of root and a group nobody is in too", 0660, 0, kOtherGroup, true, 0660, kOtherGroup, nullptr},
        // Set-uid on a file that became nobody's would let others run as nobody.
        {"4775 of root and a group nobody is in too", 04775, 0, kOtherGroup, true, 0775, kOtherGroup,
         "set-user-ID bit not kept (another owner)"},
    };
    for (const Case& c : cases) {
        for (const bool build : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (build ? ", a build over the container" : ", a break over a member"));
            test::TempDir top;
            const std::string member = "the member's new bytes";
            const fs::path work = nobodys_work(top, build, member);
            const fs::path old = work / (build ? "C.KST" : "A.TXT");
            ASSERT_EQ(::chown(old.c_str(), c.old_owner, c.old_group), 0);
            ASSERT_EQ(::chmod(old.c_str(), c.old_mode), 0);
            const auto run = test::run_unprivileged(work, build ? std::vector<std::string>{"-BUILD", "C.KST", "L"}
                                                                : std::vector<std::string>{"-BREAK", "C.KST"},
                                                    [&] {
                                                        // Nobody, in the old group as well.
                                                        const gid_t other = kOtherGroup;
                                                        if (c.in_old_group && (::setgroups(1, &other) != 0 ||
                                                                               ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                                                            ::_exit(126);
                                                    });
            const std::string name = build ? "C.KST" : "A.TXT";
            test::expect_run(run, 0, c.note == nullptr ? "" : said({name + ": " + c.note}));
            EXPECT_EQ(test::read_file(old), build ? test::container_of({{"A.BIN", member}}) : member);
            struct stat st {};
            ASSERT_EQ(::stat(old.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.new_mode);
            EXPECT_EQ(st.st_gid, c.new_group);
            EXPECT_EQ(st.st_uid, kNobody);
        }
    }
}

// As nobody, over a file of nobody's that it may write but not read (0200)
// and that holds a user attribute: the attribute cannot be read, so the new
// file is made without it, and that is said as a note; the replace is done.
// Until then it went without a word.
TEST(Unprivileged, AnAttributeThatCannotBeReadIsSaidNotKept) {
    SKIP_UNDER_EMULATOR("another user's permissions and extended attributes");
    if (::geteuid() != 0) GTEST_SKIP() << "making files of nobody's needs root";
    if (!test::linux_backend()) GTEST_SKIP() << "the plain POSIX backend copies no extended attribute (doc/hacking.md)";
    {
        test::TempDir probe;
        if (const auto why = lacks_attributes(probe.path())) GTEST_SKIP() << *why;
    }
    for (const bool build : {true, false}) {
        SCOPED_TRACE(build ? "a build over the container" : "a break over a member");
        test::TempDir top;
        const std::string member = "the member's new bytes";
        const fs::path work = nobodys_work(top, build, member);
        const std::string name = build ? "C.KST" : "A.TXT";
        const fs::path old = work / name;
        ASSERT_TRUE(set_attribute(old, "user.note", "kept by root"));
        ASSERT_EQ(::chmod(old.c_str(), 0200), 0);
        const auto run = build ? test::run_unprivileged(work, {"-BUILD", "C.KST", "L"})
                               : test::run_unprivileged(work, {"-BREAK", "C.KST"});
        test::expect_run(run, 0, said({name + ": extended attributes not kept (permission denied)"}));
        EXPECT_EQ(test::read_file(old), build ? test::container_of({{"A.BIN", member}}) : member);
        EXPECT_EQ(attributes_of(old), (Attributes{0200, std::nullopt, std::nullopt}));
    }
}

// As nobody, in a directory of nobody's own with mode 0333 (it cannot be
// read, so not opened for its sync): the rebuild is done, and said so.
TEST(Unprivileged, RebuildInAWriteOnlyDirectorySucceeds) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    if (::geteuid() != 0) GTEST_SKIP() << "making a directory of nobody's needs root";
    test::TempDir top;
    let_everyone_search(top.path());
    const fs::path work = top / "W";
    fs::create_directory(work);
    test::write_file(work / "A.BIN", "packed by nobody");
    test::write_file(work / "L", "1 A.BIN");
    test::write_file(work / "C.KST", "an old container of nobody's");
    for (const char* name : {"", "A.BIN", "L", "C.KST"}) ASSERT_EQ(::chown((work / name).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(work.c_str(), 0333), 0);
    test::expect_run(test::run_unprivileged(work, {"-BUILD", "C.KST", "L"}), "");
    EXPECT_EQ(test::read_file(work / "C.KST"), test::container_of({{"A.BIN", "packed by nobody"}}));
}

// As nobody, from pp/w (0777) inside pp (0700, root's), as every `sudo -u`
// run from a private home directory is: a rebuild works where a new build does.
TEST(Unprivileged, RebuildBelowAParentNobodyCannotSearch) {
    SKIP_UNDER_EMULATOR("another user's permissions (wine runs only for the owner of its prefix)");
    if (::geteuid() != 0) GTEST_SKIP() << "a parent of root's that nobody cannot search needs root";
    test::TempDir top;
    let_everyone_search(top.path());
    const fs::path pp = top / "pp";
    const fs::path w = pp / "w";
    fs::create_directories(w);
    ASSERT_EQ(::chmod(pp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(w.c_str(), 0777), 0);
    test::write_file(w / "A.BIN", "packed below a private parent");
    test::write_file(w / "L", "1 A.BIN");
    ASSERT_EQ(::chmod((w / "A.BIN").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((w / "L").c_str(), 0644), 0);
    const std::string built = test::container_of({{"A.BIN", "packed below a private parent"}});
    // First a new container, then the same build over it.
    for (const char* row : {"a new container", "over the container it built"}) {
        SCOPED_TRACE(row);
        test::expect_run(test::run_unprivileged(w, {"-BUILD", "C.KST", "L"}), "");
        EXPECT_EQ(test::read_file(w / "C.KST"), built);
    }
    struct stat st {};
    ASSERT_EQ(::stat((w / "C.KST").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
}

}  // namespace
