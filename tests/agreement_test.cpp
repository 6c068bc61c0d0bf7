// -LIST and -BREAK read a container through the same reader and judge its
// names by the same rule, so what a listing says a break would pass over
// (or find missing) is what the break does: the same names passed over, for
// the same reasons, in the same order, the same read failure, the same
// refusal.
//
// Fairness: a break can also pass a member over for what stands in its
// directory ("no such directory", a directory where the file would go),
// which a listing cannot know. The containers here are made so that this
// never happens: before the break, every directory a name leads through
// (once its drive and root are taken off) is made in the break's directory,
// and the random names draw their directory parts and their file parts from
// disjoint sets, so no file part ever lands on a directory made so. The
// container itself lives beside both directories, so no member names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kesto/breaker.hpp"
#include "kesto/lister.hpp"
#include "test_support.hpp"

namespace {

using test::RawEntry;

// The name as this system reads it, "\" a separator as "/" is.
std::string host_form(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// Makes, beneath `root`, the directories the name `stored` leads through
// once its drive and root are taken off, as a break takes them off.
void make_directories_for(const test::fs::path& root, const std::string& stored) {
    std::string name = host_form(stored.substr(0, stored.find('\0')).substr(0, 12));
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') name.erase(0, 2);
    name.erase(0, std::min(name.find_first_not_of('/'), name.size()));
    auto parts = components(name);
    parts.pop_back();  // the file part
    test::fs::path dir = root;
    for (const auto& part : parts) {
        if (part == "..") return;
        if (!part.empty()) dir /= part;
    }
    test::fs::create_directories(dir);
}

std::string describe(const kesto::Outcome& o) {
    std::string text;
    for (const auto& p : o.passed_over) text += "[" + p.name + ": " + std::to_string(static_cast<int>(p.reason)) + "] ";
    if (o.refused) text += "refused [" + o.refused->name + ": " + std::to_string(static_cast<int>(o.refused->reason)) + "] ";
    if (o.read_failed) text += "read failed ";
    if (o.write_failed) text += "write failed ";
    return text.empty() ? "nothing" : text;
}

// Lists and breaks `kesto`, each in an empty directory of its own, and
// compares what they met.
void expect_agreement(const std::string& kesto, const std::vector<std::string>& names, const std::string& label) {
    SCOPED_TRACE(label);
    const test::TempDir outer;
    test::write_file(outer / "C.KST", kesto);
    test::fs::create_directory(outer / "list");
    test::fs::create_directory(outer / "break");
    for (const auto& name : names) make_directories_for(outer / "break", name);

    kesto::Outcome listed;
    std::size_t marked_passed = 0;
    std::size_t marked_missing = 0;
    std::string shown;
    {
        const test::ScopedCwd cwd(outer / "list");
        listed = kesto::list_kesto("../C.KST", [] {}, [&](const kesto::ListedEntry& e) {
                     marked_passed += e.verdict != kesto::NameVerdict::safe;
                     marked_missing += e.verdict == kesto::NameVerdict::safe && e.bytes_missing;
                     shown += e.name + "\n";
                 }).outcome;
        EXPECT_TRUE(test::listing(outer / "list").empty()) << "a listing wrote a file";
    }
    kesto::Outcome broken;
    {
        const test::ScopedCwd cwd(outer / "break");
        broken = break_kesto("../C.KST");
    }
    const std::string said = "list: " + describe(listed) + "\nbreak: " + describe(broken);
    ASSERT_EQ(listed.passed_over.size(), broken.passed_over.size()) << said;
    for (std::size_t k = 0; k < listed.passed_over.size(); ++k) {
        EXPECT_EQ(listed.passed_over[k].name, broken.passed_over[k].name) << said;
        // A listing cannot know whether a file stands at a cut member's name.
        const auto reason = broken.passed_over[k].reason == kesto::Reason::cut_short_kept ? kesto::Reason::cut_short
                                                                                          : broken.passed_over[k].reason;
        EXPECT_EQ(listed.passed_over[k].reason, reason) << said;
    }
    EXPECT_EQ(listed.read_failed, broken.read_failed) << said;
    ASSERT_EQ(listed.refused.has_value(), broken.refused.has_value()) << said;
    if (listed.refused) {
        EXPECT_EQ(listed.refused->name, broken.refused->name) << said;
        EXPECT_EQ(listed.refused->reason, broken.refused->reason) << said;
    }
    // The marks the listing shows are the verdicts the break acted on, and
    // each entry cut short is said as such.
    const auto lines_for = [&](std::initializer_list<kesto::Reason> reasons) {
        return static_cast<std::size_t>(std::count_if(broken.passed_over.begin(), broken.passed_over.end(), [&](const auto& p) {
            return std::find(reasons.begin(), reasons.end(), p.reason) != reasons.end();
        }));
    };
    EXPECT_EQ(marked_passed, lines_for({kesto::Reason::unsafe_name, kesto::Reason::empty_name, kesto::Reason::reserved_name,
                                        kesto::Reason::windows_reserved, kesto::Reason::control_refused}))
        << shown;
    EXPECT_EQ(marked_missing, lines_for({kesto::Reason::cut_short, kesto::Reason::cut_short_kept})) << shown;
    if (marked_missing > 0) {
        EXPECT_TRUE(broken.read_failed) << shown;
    }
    // Every member that was not passed over could be written.
    EXPECT_FALSE(broken.write_failed) << said;
    EXPECT_EQ(test::read_file(outer / "C.KST"), kesto);
}

std::vector<std::string> names_of(const std::vector<RawEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

TEST(Agreement, WorkedExample) {
    expect_agreement(test::container_of({{"A.TXT", "abc"}, {"B.DAT", "hello"}}), {"A.TXT", "B.DAT"}, "worked example");
}

TEST(Agreement, EveryCutOfAContainerWithEveryKindOfEntry) {
    const std::vector<RawEntry> entries{
        {"A.TXT", 0, 3},
        {"../UP", 3, 2},        // unsafe
        {".", 5, 1},            // empty
        {"SUB/.", 6, 1},        // empty, with a directory part
        {"ZERO", 5000, 0},      // no bytes, its offset far past the end
        {"/ABS", 6000, 4},      // unsafe, and its bytes are missing
        {"SUB\\IN", 7, 2},      // a directory part written DOS-style
        {"C:X", 9, 1},          // unsafe: a drive
        {"SHORT", 10, 50},      // its bytes run past the end
    };
    const std::string kesto = test::raw_container(static_cast<std::uint16_t>(entries.size()), entries, "abcdefghijklmnop");
    const auto names = names_of(entries);
    for (std::size_t cut = 0; cut <= kesto.size(); ++cut) expect_agreement(kesto.substr(0, cut), names, "cut at " + std::to_string(cut));
}

// Names of at most 12 bytes from a few parts: directory parts from one set,
// file parts from another, joined by either separator, sometimes with a
// separator or a drive in front.
std::string random_name(std::mt19937& random) {
    static const char* const kDirectories[] = {"D", "E", ".", "..", "", "C:", "D.D"};
    static const char* const kFiles[] = {"a", "b.t", ".", "..", "", "a:", "x\\", "c.tx"};
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::string name;
    if (pick(6) == 0) name += pick(2) ? "/" : "\\";
    if (pick(8) == 0) name += "q:";
    const std::size_t depth = pick(4);
    for (std::size_t k = 0; k < depth; ++k) {
        const std::string part = std::string(kDirectories[pick(std::size(kDirectories))]) + (pick(2) ? "/" : "\\");
        if (name.size() + part.size() > 10) break;
        name += part;
    }
    const std::string file = kFiles[pick(std::size(kFiles))];
    if (name.size() + file.size() <= 12) name += file;
    return name;
}

TEST(Agreement, RandomContainers) {
    std::mt19937 random(20240607);  // a fixed seed: the same containers every run
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t data_length = below(40);
        std::vector<RawEntry> entries(below(7));
        for (auto& e : entries) {
            e.name = random_name(random);
            e.offset = below(4) == 0 ? 0xFFFFFFF0u + below(16) : below(data_length + 10);
            switch (below(4)) {
                case 0: e.size = 0; break;
                case 1: e.size = 0xFFFFFFFFu - below(3); break;
                default: e.size = below(data_length + 5); break;
            }
        }
        // The count sometimes promises entries the directory lacks.
        const auto count = static_cast<std::uint16_t>(entries.size() + (below(5) == 0 ? below(3) : 0));
        std::string kesto = test::raw_container(count, entries, test::pattern_bytes(data_length, static_cast<unsigned>(round)));
        if (below(3) == 0) kesto.resize(below(static_cast<std::uint32_t>(kesto.size()) + 1));
        expect_agreement(kesto, names_of(entries), "round " + std::to_string(round));
    }
}

}  // namespace
