// Breaking containers, end to end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "run_support.hpp"

namespace {

using test::Member;
using test::RawEntry;
using test::said;

// Each test starts with a fresh parent directory and an empty work directory inside it, and the
// program runs in the inner one. A member name that climbs out with ".." would therefore land in
// `outer`, where a test can see it.
class Break : public testing::Test {
protected:
    // Breaks `kesto`, written as C.KST, in the work directory; `message`
    // is what follows the banner, and sets the status.
    void break_container(const std::string& kesto, const std::string& message = "") {
        test::write_file(work / "C.KST", kesto);
        run_break(message);
    }
    void run_break(const std::string& message = "") {
        test::expect_run(test::run_dazivari(work, {"-BREAK", "C.KST"}), message);
    }
    // The names the break left in the work directory. The container is taken out by name only, so
    // a test that cares about its bytes must read it. Callers compare the result with vectors
    // written in sorted order, the order `listing` gives.
    std::vector<std::string> created() {
        auto names = test::listing(work);
        std::erase(names, "C.KST");
        return names;
    }
    std::string file(const std::string& name) { return test::read_file(work / name); }

    test::TempDir outer;  // the work directory's parent: nothing may appear here
    // Members are initialised in the order they are declared, so `outer` has to stay above `work`:
    // this initialiser creates a directory inside it.
    test::fs::path work = [this] {
        test::fs::create_directory(outer / "work");
        return outer / "work";
    }();
};

// Members lie back to back in the data area: A.TXT takes bytes 0 to 2 and B.DAT starts at offset 3
// with 5 bytes. An offset taken from the start of the file would give other bytes for both.
TEST_F(Break, WorkedExample) {
    break_container(test::container_of({{"A.TXT", "abc"}, {"B.DAT", "hello"}}));
    EXPECT_EQ(created(), (std::vector<std::string>{"A.TXT", "B.DAT"}));
    EXPECT_EQ(file("A.TXT"), "abc");
    EXPECT_EQ(file("B.DAT"), "hello");
}

TEST_F(Break, CountZeroCreatesNothing) {
    break_container(test::container_of({}));
    EXPECT_TRUE(created().empty());
}

// The header takes 11 bytes and each entry 20, so 3277 members put the data area at 11 + 3277 * 20
// = 65551. With 3276 it would still start at 65531, within sixteen bits, so the count must not be
// lowered.
TEST_F(Break, DataAreaBeyondSixteenBits) {
    std::vector<Member> members;
    for (int i = 0; i < 3277; ++i) members.push_back({std::to_string(i) + ".M", std::to_string(i) + " member"});
    break_container(test::container_of(members));
    EXPECT_EQ(created().size(), members.size());
    // The first, the middle and the last member stand for the rest. Each holds its own number, so
    // bytes taken from a neighbour would show.
    for (const auto& m : {members.front(), members[1638], members.back()}) EXPECT_EQ(file(m.name), m.bytes) << m.name;
}

TEST_F(Break, NameFieldsAndSignature) {
    struct Case { const char* name; std::string kesto; std::vector<Member> files; std::string message = ""; int status = 0; };
    const Case cases[] = {
        {"name_ends_at_first_nul", test::raw_container(1, {{std::string("A.TXT\0JUNK.X", 12), 0, 3}}, "abc"),
         {{"A.TXT", "abc"}}},
        {"another_signature", test::raw_container(1, {{"B.DAT", 0, 5}}, "hello", "NOTAKESTO"), {},
         said({"C.KST: not a kesto file"}), test::kFailed},
        {"out_of_order_and_overlapping",
         test::raw_container(3, {{"Z", 6, 4}, {"Y", 0, 5}, {"X", 3, 5}}, "0123456789"),
         {{"X", "34567"}, {"Y", "01234"}, {"Z", "6789"}}},
        {"same_name_later_wins", test::raw_container(2, {{"A", 0, 3}, {"A", 3, 2}}, "firstxy"), {{"A", "st"}}},
        // No bytes are missing from a member of none, wherever its offset points.
        {"empty_member_beyond_the_end", test::raw_container(1, {{"E", 1000, 0}}, ""), {{"E", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : test::fs::directory_iterator(work)) test::fs::remove_all(e.path());
        test::write_file(work / "C.KST", c.kesto);
        test::expect_run(test::run_dazivari(work, {"-BREAK", "C.KST"}), c.status, c.message);
        std::vector<std::string> names;
        for (const auto& f : c.files) {
            names.push_back(f.name);
            EXPECT_EQ(file(f.name), f.bytes) << c.name;
        }
        EXPECT_EQ(created(), names) << c.name;
    }
}

TEST_F(Break, TwelveByteNameBeforePrintableOffset) {
    // Offset 0x20202020 ("    "): the member lies in a hole far into a sparse file.
    const std::uint32_t offset = 0x20202020;
    // The name fills all twelve bytes and has no NUL after it. A reader that looked for one would
    // run on into the four spaces of the offset and the first byte of the size.
    std::string kesto = test::raw_container(1, {{"ABCDEFGH.TXT", offset, 4}}, "");
    test::write_file(work / "C.KST", kesto);
    {
        // Opening for both reading and writing keeps the header and entry just written; `out`
        // alone would empty the file. The block closes the stream, so the bytes are in the file
        // before the break runs.
        std::fstream f(work / "C.KST", std::ios::binary | std::ios::in | std::ios::out);
        // Offsets count from the data area, so the bytes go to 31 + 538976288 = 538976319 in the
        // file.
        f.seekp(static_cast<std::streamoff>(test::data_start(1) + offset));
        f.write("tail", 4);
    }
    // Not `break_container`, which would write C.KST again and lose the tail.
    run_break();
    EXPECT_EQ(created(), (std::vector<std::string>{"ABCDEFGH.TXT"}));
    EXPECT_EQ(file("ABCDEFGH.TXT"), "tail");
}

TEST_F(Break, ExistingFilesAreEmptiedAndWrittenAnew) {
    test::write_file(work / "A.TXT", "a much longer old content");
    test::write_file(work / "E.TXT", "old");
    // Both members are shorter than what stood there, so old bytes left behind the new ones would
    // show. The empty member matters by itself: there is no write to replace the old content, yet
    // the file must end up empty.
    break_container(test::container_of({{"A.TXT", "new"}, {"E.TXT", ""}}));
    EXPECT_EQ(file("A.TXT"), "new");
    EXPECT_EQ(file("E.TXT"), "");
}

TEST_F(Break, MembersThatCannotBeCreatedAreSkipped) {
    test::fs::create_directory(work / "DIR");
    test::fs::create_directory(work / "SUB");
    // Nobody reads from this FIFO, so a plain open for writing would wait for ever. The break has
    // to find out what it is without blocking.
    ASSERT_EQ(::mkfifo((work / "PIPE").c_str(), 0644), 0);
    // Members that can be made stand between those that cannot, to show that the break goes on
    // after each refusal. The lines come in the order of the entries, and the empty name gives a
    // line that starts with its colon.
    break_container(test::container_of({{"", "empty name"}, {"A", "a"}, {"DIR", "a directory"},
                                        {"NODIR/X", "no such directory"}, {"PIPE", "a fifo"},
                                        {"SUB/Y", "kept directory part"}, {"B", "b"}}),
                    said({": empty name", "DIR: not a regular file", "NODIR/X: no such directory",
                          "PIPE: not a regular file"}));
    EXPECT_EQ(file("A"), "a");
    EXPECT_EQ(file("B"), "b");
    EXPECT_EQ(file("SUB/Y"), "kept directory part");
    EXPECT_TRUE(test::fs::is_directory(work / "DIR"));
    EXPECT_TRUE(test::fs::is_empty(work / "DIR"));
    // A directory named by a member is used if it exists, as SUB is, but is not made for it.
    EXPECT_FALSE(test::fs::exists(work / "NODIR"));
    EXPECT_EQ(created(), (std::vector<std::string>{"A", "B", "DIR", "PIPE", "SUB"}));
}

TEST_F(Break, NeverWritesOutsideTheDirectory) {
    // Absolute names, where no file could be made anyway: they are looked
    // for beneath, and the test touches nothing outside its directory.
    const std::string escape = "/proc/E.TXT";
    test::fs::create_directory(work / "SUB");
    break_container(test::container_of({{"../OUT.TXT", "x"}, {"..\\OUT.TXT", "x"}, {"SUB/../../O", "x"},
                                        {"SUB\\..\\..\\O", "x"}, {escape, "x"}, {"\\proc\\R.TXT", "x"},
                                        {"C:..\\X.TXT", "x"}, {"/../X", "x"}, {"..", "x"}, {"OK.TXT", "fine"}}),
                    said({"../OUT.TXT: unsafe name", "..\\OUT.TXT: unsafe name", "SUB/../../O: unsafe name",
                          "SUB\\..\\..\\O: unsafe name", escape + ": no such directory", "\\proc\\R.TXT: no such directory",
                          "C:..\\X.TXT: unsafe name", "/../X: unsafe name", "..: unsafe name"}));
    EXPECT_EQ(created(), (std::vector<std::string>{"OK.TXT", "SUB"}));
    EXPECT_TRUE(test::fs::is_empty(work / "SUB"));
    EXPECT_EQ(test::listing(outer.path()), (std::vector<std::string>{"work"}));
}

// Names a break writes as they are, or once a drive or root is taken off,
// with a note that says so (the status stays 0), and names it refuses.
TEST_F(Break, NamesWrittenWithANoteOrRefused) {
    struct Case { std::string stored; const char* written; std::string line; };
    const bool under_windows = test::under_emulator();
    const std::string refused = under_windows ? ", which Windows refuses" : "";
    const Case cases[] = {
        {"C:\\DATA\\X.TX", "DATA/X.TX", "C:\\DATA\\X.TX: written as DATA/X.TX (drive and root removed)"},
        {"\\X.TXT", "X.TXT", "\\X.TXT: written as X.TXT (root removed)"},
        {"/X.TXT", "X.TXT", "/X.TXT: written as X.TXT (root removed)"},
        {"//DATA/X.TXT", "DATA/X.TXT", "//DATA/X.TXT: written as DATA/X.TXT (root removed)"},
        {"c:X.TXT", "X.TXT", "c:X.TXT: written as X.TXT (drive removed)"},
        // Windows refuses bytes below 0x20 in names; 0xFF is a letter of its OEM code page.
        {"A\x01" "B.TXT", under_windows ? nullptr : "A\x01" "B.TXT", "A?B.TXT: name holds control bytes" + refused},
        {"\x1b[2J", under_windows ? nullptr : "\x1b[2J", "?[2J: name holds control bytes" + refused},
        {"A\x7F", "A\x7F", "A?: name holds control bytes"},
        {"\xFF" "A", under_windows ? "\xC2\xA0" "A" : "\xFF" "A", "?A: name holds control bytes"},
        {".dazivari-1", nullptr, ".dazivari-1: reserved name"},
        {"D\\.dazivari-", nullptr, "D\\.dazivari-: reserved name"},
        {"C:\\..\\X.TXT", nullptr, "C:\\..\\X.TXT: unsafe name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::fs::remove_all(work);
        test::fs::create_directories(work / "DATA");
        test::write_file(work / "C.KST", test::container_of({{c.stored, "member"}, {"A", "a"}}));
        test::expect_run(test::run_dazivari(work, {"-BREAK", "C.KST"}), c.written ? 0 : 1, said({c.line}));
        if (c.written) {
            EXPECT_EQ(file(c.written), "member");
        }
        EXPECT_EQ(file("A"), "a");
        // Nothing else: no file of the name as stored, none of a refused name.
        std::vector<std::string> top{"A", "DATA"};
        const std::string written = c.written ? c.written : "";
        if (!written.empty() && !written.starts_with("DATA/")) top.push_back(written);
        std::sort(top.begin(), top.end());
        EXPECT_EQ(created(), top);
        EXPECT_EQ(test::listing(work / "DATA"),
                  written.starts_with("DATA/") ? std::vector<std::string>{written.substr(5)} : std::vector<std::string>{});
        EXPECT_EQ(test::listing(outer.path()), (std::vector<std::string>{"work"}));
    }
}

TEST_F(Break, NeverOverwritesItsOwnContainer) {
    // The second spelling names the same file by another string, so comparing names alone would
    // let it through and the container would be overwritten while it is being read.
    const std::string kesto = test::container_of({{"C.KST", "evil"}, {"./C.KST", "evil"}, {"A", "a"}});
    break_container(kesto, said({"C.KST: is the container", "./C.KST: is the container"}));
    EXPECT_EQ(file("C.KST"), kesto);
    EXPECT_EQ(file("A"), "a");
}

// What a break, or a listing, of `full` cut to its first `cut` bytes must
// say, member by member; `kept`: a file stood at each member's name.
struct CutContainer {
    int status = 0;
    std::string message;  // what follows the banner of a break
    std::vector<std::string> entries_whole;  // the members whose entries are there
    std::vector<std::size_t> bytes_there;    // of each of those, in order
};

CutContainer expected_of_cut(const std::vector<Member>& members, std::size_t cut, bool kept) {
    CutContainer e;
    const std::string name = "C.KST";
    if (cut < 9) {
        e.status = test::kFailed;
        e.message = said({name + ": not a kesto file"});
        return e;
    }
    std::vector<std::string> lines;
    if (cut < test::kHeaderBytes) {
        lines.push_back(name + ": header cut short");
    } else {
        std::size_t member_start = test::data_start(members.size());
        std::size_t k = 0;
        for (; k < members.size() && cut >= test::data_start(k + 1); ++k) {
            const std::size_t size = members[k].bytes.size();
            const std::size_t there = cut > member_start ? std::min<std::size_t>(cut - member_start, size) : 0;
            e.entries_whole.push_back(members[k].name);
            e.bytes_there.push_back(there);
            if (there < size)
                lines.push_back(members[k].name + ": cut short, " + std::to_string(there) + " of " +
                                std::to_string(size) + " bytes" + (kept ? "; kept its old bytes" : ""));
            member_start += size;
        }
        if (k < members.size())
            lines.push_back(name + ": directory cut short after " + std::to_string(k) + " of " +
                            std::to_string(members.size()) + " entries");
    }
    if (!lines.empty()) {
        e.status = test::kFailed;
        e.message = said(lines) + test::kReadError;
    }
    return e;
}

// A container cut at every length: nothing but bytes that are there comes
// out, and each member that lacks bytes is named with how many of how many
// it got, then the directory or header that is cut short, then
// "Read error!". Over existing files, a member cut short leaves the file
// that stood there as it was and says so; -LIST says the same lines as a
// break into an empty directory would.
TEST_F(Break, ContainerThatEndsEarly) {
    const std::vector<Member> members{{"A", "abc"}, {"B", ""}, {"C", "hello world"}, {"D", "the last one"}};
    const std::string full = test::container_of(members);
    const std::string old = "a file that stood there";
    for (const bool kept : {false, true}) {
        // The last round cuts nothing off: the whole container must still give status 0 and no
        // message.
        for (std::size_t cut = 0; cut <= full.size(); ++cut) {
            const std::string row = "cut at " + std::to_string(cut) + (kept ? ", over existing files" : "");
            SCOPED_TRACE(row);
            for (const auto& e : test::fs::directory_iterator(work)) test::fs::remove_all(e.path());
            if (kept)
                for (const auto& m : members) test::write_file(work / m.name, old);
            const CutContainer expected = expected_of_cut(members, cut, kept);
            test::write_file(work / "C.KST", full.substr(0, cut));
            // The status is passed explicitly, from the same calculation as the message.
            test::expect_run(test::run_dazivari(work, {"-BREAK", "C.KST"}), expected.status, expected.message);
            for (std::size_t k = 0; k < members.size(); ++k) {
                const auto& m = members[k];
                // Asked apart from the byte count because of the empty member: with B's entry cut
                // off, 0 of 0 bytes are there, which looks whole, yet the break never learned of B
                // and must leave the old file alone.
                const bool whole_entry = k < expected.entries_whole.size();
                const std::size_t there = whole_entry ? expected.bytes_there[k] : 0;
                if (kept) {
                    // Replaced only by a whole member.
                    EXPECT_EQ(file(m.name), whole_entry && there == m.bytes.size() ? m.bytes : old) << m.name;
                } else if (whole_entry) {
                    EXPECT_EQ(file(m.name), m.bytes.substr(0, there)) << m.name;
                }
            }
            // Over existing files all the names are there beforehand, so the listing would say
            // nothing about what the break made. In an empty directory even a member with no bytes
            // left is created, as long as its entry is whole.
            if (!kept) {
                EXPECT_EQ(created(), expected.entries_whole);
            }
        }
    }
}

// -LIST of the same cuts: the entries that are there, each marked when its
// bytes are not, then the lines a break into an empty directory says.
TEST(ListCut, SaysWhatABreakWouldOfEachCut) {
    const std::vector<Member> members{{"A", "abc"}, {"B", ""}, {"C", "hello world"}, {"D", "the last one"}};
    const std::string full = test::container_of(members);
    const test::TempDir dir;
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        test::write_file(dir / "C.KST", full.substr(0, cut));
        // A listing writes no files, so its lines are those without "; kept its old bytes".
        const CutContainer expected = expected_of_cut(members, cut, false);
        std::string listing;
        // With the header incomplete there is no heading and no total, only the message.
        if (cut >= test::kHeaderBytes) {
            // The heading and entry rows as -LIST prints them (its own tests check the layout).
            char row[96];
            std::snprintf(row, sizeof row, "%-12s %10s  %10s\n", "Name", "Size", "Offset");
            listing = row;
            std::uint64_t offset = 0, bytes = 0;
            for (std::size_t k = 0; k < expected.entries_whole.size(); ++k) {
                const auto& m = members[k];
                // The size and offset shown are those stated in the entry, even if the bytes are
                // missing; only the mark at the end of the row tells the difference.
                std::snprintf(row, sizeof row, "%-12s %10zu  %10ju%s\n", m.name.c_str(), m.bytes.size(),
                              static_cast<std::uintmax_t>(offset),
                              expected.bytes_there[k] < m.bytes.size() ? "  (beyond the end of the file)" : "");
                listing += row;
                offset += m.bytes.size();
                bytes += m.bytes.size();
            }
            const std::size_t n = expected.entries_whole.size();
            // The total also adds up stated sizes. A cut at 51 leaves the entries of A and B and
            // no data, and still gives "2 entries, 3 bytes".
            listing += std::to_string(n) + (n == 1 ? " entry, " : " entries, ") + std::to_string(bytes) + " bytes\n";
        }
        test::expect_run(test::run_dazivari(dir.path(), {"-LIST", "C.KST"}), expected.status, listing + expected.message);
        EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"C.KST"}));
    }
}

TEST_F(Break, HugeStatedSizeGivesOnlyTheBytesThere) {
    // H claims 4294967295 bytes from offset 0 and gets the 5 that exist. A then takes 3 of the
    // same bytes from offset 2, so a short member must not use up the data or stop the break.
    break_container(test::raw_container(2, {{"H", 0, 0xFFFFFFFF}, {"A", 2, 3}}, "xyabc"),
                    said({"H: cut short, 5 of 4294967295 bytes"}) + test::kReadError);
    EXPECT_EQ(file("H"), "xyabc");
    EXPECT_EQ(file("A"), "abc");
}

// Building and then breaking in an empty directory gives back every file.
struct FileSet {
    const char* name;
    std::vector<Member> files;
};

// GoogleTest finds this by argument-dependent lookup and prints the set's name instead of
// megabytes of file content.
void PrintTo(const FileSet& s, std::ostream* os) { *os << s.name; }

class RoundTrip : public testing::TestWithParam<FileSet> {};

TEST_P(RoundTrip, BuildThenBreakGivesBackEveryFile) {
    const FileSet& set = GetParam();
    // Building and breaking happen in separate directories, so a file found in `target` can only
    // have come out of the container.
    test::TempDir source, target;
    std::string list = std::to_string(set.files.size()) + "\r\n";
    for (const auto& f : set.files) {
        test::write_file(source / f.name, f.bytes);
        list += f.name + "\r\n";
    }
    test::write_file(source / "LIST.LST", list);
    ASSERT_EQ(test::run_dazivari(source.path(), {"-BUILD", "C.KST", "LIST.LST"}).status, 0);
    test::fs::copy_file(source / "C.KST", target / "C.KST");
    ASSERT_EQ(test::run_dazivari(target.path(), {"-BREAK", "C.KST"}).status, 0);

    std::vector<std::string> names{"C.KST"};
    for (const auto& f : set.files) {
        names.push_back(f.name);
        ASSERT_EQ(test::read_file(target / f.name), f.bytes) << f.name;
    }
    // The sets list their files in packing order, while `listing` gives sorted names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::listing(target.path()), names);
}

std::vector<Member> many_small_files(int count) {
    std::vector<Member> files;
    // Sizes run from 0 to 699 and start again, so with 3000 files those numbered 0, 700, 1400,
    // 2100 and 2800 are empty. The number is also the seed, which keeps files of equal size apart.
    for (int i = 0; i < count; ++i)
        files.push_back({std::to_string(i) + ".DAT", test::pattern_bytes(static_cast<std::size_t>(i % 700), static_cast<unsigned>(i))});
    return files;
}

// The function at the end turns each set's name into part of the test name, so these names must be
// unique and hold no spaces. CTRL.BIN gives its length explicitly because its NUL bytes would
// otherwise end the string early.
INSTANTIATE_TEST_SUITE_P(
    FileSets, RoundTrip,
    testing::Values(
        FileSet{"mixed", {{"EMPTY.TXT", ""}, {"ABCDEFGH.TXT", "twelve characters"},
                          {"CTRL.BIN", std::string("\r\n\x1A\0\r\x1A\n\0", 8)}, {"a.txt", "lower case"}}},
        // The member after a large one follows an empty one: it must still come back whole.
        FileSet{"large_between_empties", {{"E1", ""}, {"BIG.BIN", test::pattern_bytes(3 * 1024 * 1024 + 17)},
                                          {"NEXT.BIN", test::pattern_bytes(70000, 3)}, {"E2", ""}}},
        FileSet{"few_thousand_small", many_small_files(3000)}),
    [](const testing::TestParamInfo<FileSet>& p) { return p.param.name; });

}  // namespace

namespace {

// The disk space a file really takes, not its length: `st_blocks` counts units of 512 bytes on
// Linux, and holes add nothing to it.
std::uint64_t allocated_bytes(const test::fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

TEST(Holes, StayHolesThroughABuildAndABreak) {
    SKIP_UNDER_EMULATOR("sparse ranges (wine makes no file sparse)");
    test::TempDir source, target;
    const std::string head = test::pattern_bytes(100000), tail = test::pattern_bytes(5000, 2);
    {
        std::ofstream f(source / "SPARSE.BIN", std::ios::binary);
        f.write(head.data(), static_cast<std::streamsize>(head.size()));
        f.seekp(48 << 20);
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    test::fs::resize_file(source / "SPARSE.BIN", 64 << 20);
    test::write_file(source / "LIST", "2 A.TXT SPARSE.BIN");
    test::write_file(source / "A.TXT", "before the sparse one");
    ASSERT_EQ(test::run_dazivari(source.path(), {"-BUILD", "C.KST", "LIST"}).status, 0);
    EXPECT_LT(allocated_bytes(source / "C.KST"), 4u << 20);
    ASSERT_EQ(test::run_dazivari(target.path(), {"-BREAK", (source / "C.KST").string()}).status, 0);
    EXPECT_LT(allocated_bytes(target / "SPARSE.BIN"), 4u << 20);
    EXPECT_TRUE(test::read_file(target / "SPARSE.BIN") == test::read_file(source / "SPARSE.BIN"));
    EXPECT_EQ(test::read_file(target / "A.TXT"), "before the sparse one");
}

// `n` bytes of `p` from `at`, where `at` may lie past what a 32-bit offset holds.
std::string bytes_at(const test::fs::path& p, std::uint64_t at, std::size_t n) {
    std::ifstream f(p, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    std::string out(n, '\0');
    f.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<std::size_t>(f.gcount()));
    return out;
}

// A container of 4 GiB whose one member ends at its last byte: sizes and
// offsets past 2 GiB and 4 GiB, which a 32-bit build reaches only with 64-bit
// file offsets. Listed, broken and built again, holes kept throughout.
TEST(Holes, AContainerOfFourGiBIsListedBrokenAndBuiltAgain) {
    SKIP_UNDER_EMULATOR("sparse ranges (wine makes no file sparse)");
    if (!test::linux_backend()) GTEST_SKIP() << "this backend finds no holes: it would write 4 GiB out whole";
    constexpr std::uint64_t kContainer = std::uint64_t{1} << 32;
    const auto member = static_cast<std::uint32_t>(kContainer - test::data_start(1));
    const std::string head = "the member's first bytes", tail = "and its last";
    test::TempDir source, target;
    test::write_file(source / "C.KST", test::raw_container(1, {{"BIG.BIN", 0, member}}, head));
    test::fs::resize_file(source / "C.KST", kContainer);
    if (allocated_bytes(source / "C.KST") >= (1u << 20)) GTEST_SKIP() << "this file system holds no sparse files";
    {
        std::fstream f(source / "C.KST", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(kContainer - tail.size()));
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    const std::string size = std::to_string(member);
    test::expect_run(test::run_dazivari(source.path(), {"-LIST", "C.KST"}), 0,
                     "Name               Size      Offset\n"
                     "BIG.BIN      " + size + "           0\n"
                     "1 entry, " + size + " bytes\n");

    test::expect_run(test::run_dazivari(target.path(), {"-BREAK", (source / "C.KST").string()}), "");
    EXPECT_EQ(test::fs::file_size(target / "BIG.BIN"), member);
    EXPECT_EQ(bytes_at(target / "BIG.BIN", 0, head.size()), head);
    EXPECT_EQ(bytes_at(target / "BIG.BIN", member - tail.size(), tail.size() + 1), tail);
    EXPECT_LT(allocated_bytes(target / "BIG.BIN"), 4u << 20);

    test::write_file(target / "LIST", "1 BIG.BIN");
    test::expect_run(test::run_dazivari(target.path(), {"-BUILD", "C.KST", "LIST"}), "");
    EXPECT_EQ(test::fs::file_size(target / "C.KST"), kContainer);
    EXPECT_EQ(bytes_at(target / "C.KST", 0, 64), bytes_at(source / "C.KST", 0, 64));
    EXPECT_EQ(bytes_at(target / "C.KST", kContainer - tail.size(), tail.size() + 1), tail);
    EXPECT_LT(allocated_bytes(target / "C.KST"), 4u << 20);
}

}  // namespace
