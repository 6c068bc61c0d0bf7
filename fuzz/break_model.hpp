// What a break must do to a sandbox, worked out from a snapshot of it and a
// plain reading of the container, and the check that it did just that.
#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "container_model.hpp"
#include "fuzz_support.hpp"
#include "kesto/outcome.hpp"

namespace fuzz {

// A name as the break must leave it.
struct Expected {
    Node node;
    enum Inode { same, fresh, any } inode = same;  // fresh: a new file, never the one that stood there
    std::uint64_t old_inode = 0;
};

struct BreakModel {
    std::map<std::string, Expected> tree;
    std::vector<std::pair<std::string, kesto::Reason>> passed_over;
    bool refused_not_kesto = false;
    bool read_failed = false;
};

inline std::uint32_t new_file_mode() {
    static const std::uint32_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666u & ~static_cast<std::uint32_t>(mask);
    }();
    return mode;
}

// Whether the process may write a file of its own with these bits.
inline bool may_write_own(std::uint32_t mode) { return ::geteuid() == 0 || (mode & 0200) != 0; }

// The break of `kesto` (the container, whose inode is `container`) with the
// work directory at `work` (a snapshot key) in the sandbox `before`.
inline BreakModel model_break(const Tree& before, const std::string& work, const ModelContainer& kesto,
                              std::uint64_t container) {
    BreakModel m;
    for (const auto& [path, node] : before) m.tree[path] = Expected{node, Expected::same, 0};
    if (kesto.header == ModelContainer::not_kesto) {
        m.refused_not_kesto = true;
        return m;
    }
    if (kesto.header == ModelContainer::cut_short) {
        m.read_failed = true;
        return m;
    }
    for (const ModelEntry& e : kesto.entries) {
        const ModelName name = read_name(e.stored);
        if (name.verdict != ModelName::safe) {
            m.passed_over.emplace_back(e.stored, refusal_of(name));
            continue;
        }
        // Said once the member's file is made.
        const auto say_notes = [&] {
            for (const kesto::Reason note : notes_of(name)) m.passed_over.emplace_back(e.stored, note);
        };
        // The directory part: real directories, or links that stay beneath
        // (only "." is planted), which both the kernel's resolution and the
        // walk follow.
        std::optional<std::string> dir = work;
        for (const std::string& part : name.directories) {
            const auto it = m.tree.find(*dir + "/" + part);
            if (it == m.tree.end()) {
                dir.reset();
            } else if (it->second.node.kind == Node::directory) {
                dir = it->first;
            } else if (!(it->second.node.kind == Node::link && it->second.node.bytes == ".")) {
                dir.reset();
            }
            if (!dir) break;
        }
        if (!dir) {
            m.passed_over.emplace_back(e.stored, kesto::Reason::no_such_directory);
            continue;
        }
        const std::string path = *dir + "/" + name.leaf;
        const auto there = m.tree.find(path);
        if (there == m.tree.end()) {
            say_notes();
            // A free name gets the bytes there are.
            Node made;
            made.kind = Node::regular;
            made.bytes = e.bytes;
            made.mode = new_file_mode();
            made.group = ::getegid();
            made.writable = may_write_own(made.mode);
            m.tree[path] = Expected{made, Expected::any, 0};
            m.read_failed |= !e.whole;
            continue;
        }
        Expected& x = there->second;
        if (x.node.kind != Node::regular && x.node.kind != Node::link) {
            m.passed_over.emplace_back(e.stored, kesto::Reason::not_regular);
            continue;
        }
        if (x.node.kind == Node::regular && x.node.inode == container && x.inode == Expected::same) {
            m.passed_over.emplace_back(e.stored, kesto::Reason::is_container);
            continue;
        }
        if (x.node.kind == Node::regular && !x.node.writable) {
            // Read-only when no one may write it; else a permission this process lacks.
            m.passed_over.emplace_back(e.stored, (x.node.mode & 0222) == 0 ? kesto::Reason::read_only
                                                                           : kesto::Reason::permission_denied);
            continue;
        }
        say_notes();
        // Replaced only by a whole member, by a new file that keeps a
        // regular file's permission bits and group; one that cannot have the
        // group has no group bit, and says so once it stands.
        if (!e.whole) {
            m.read_failed = true;
            continue;
        }
        const bool regular = x.node.kind == Node::regular;
        const bool group_kept = !regular || may_give_group(x.node.group);
        const std::uint32_t mode = regular ? (group_kept ? x.node.mode : x.node.mode & ~02070u) : new_file_mode();
        const std::uint32_t group = regular && group_kept ? x.node.group : ::getegid();
        if (!group_kept) m.passed_over.emplace_back(e.stored, kesto::Reason::group_not_kept);
        const std::uint64_t old = x.inode == Expected::same ? x.node.inode : 0;
        x.node = Node{};
        x.node.kind = Node::regular;
        x.node.bytes = e.bytes;
        x.node.mode = mode;
        x.node.group = group;
        x.node.writable = may_write_own(mode);
        x.inode = old != 0 ? Expected::fresh : Expected::any;
        x.old_inode = old;
    }
    m.read_failed |= kesto.directory_cut_short;
    return m;
}

// The first name where the sandbox now differs from what the model says,
// with both sides, or nothing where every name is as it should be.
inline std::string tree_difference(const Tree& after, const std::map<std::string, Expected>& expected) {
    const auto describe = [](const Node& n) {
        return std::string("kind ") + std::to_string(n.kind) + " mode " + std::to_string(n.mode) + " group " + std::to_string(n.group) + " inode " +
               std::to_string(n.inode) + " bytes " + std::to_string(n.bytes.size());
    };
    for (const auto& [path, n] : after)
        if (expected.count(path) == 0) return path + ": stands (" + describe(n) + "), expected nothing";
    for (const auto& [path, x] : expected) {
        const auto it = after.find(path);
        if (it == after.end()) return path + ": missing, expected " + describe(x.node);
        const Node& n = it->second;
        const bool same_inode = x.inode != Expected::same || n.inode == x.node.inode;
        const bool fresh_inode = x.inode != Expected::fresh || n.inode != x.old_inode;
        if (n.kind != x.node.kind || n.bytes != x.node.bytes || (n.kind != Node::link && (n.mode != x.node.mode || n.group != x.node.group)) ||
            !same_inode || !fresh_inode)
        {
            std::size_t at = 0;
            while (at < n.bytes.size() && at < x.node.bytes.size() && n.bytes[at] == x.node.bytes[at]) ++at;
            return path + ": is " + describe(n) + ", expected " + describe(x.node) +
                   (fresh_inode ? "" : " in a fresh inode") + ", bytes alike up to " + std::to_string(at);
        }
    }
    return {};
}

// Stops the run where the sandbox is not what the model says, saying where.
inline void check_tree(const Tree& after, const std::map<std::string, Expected>& expected) {
    const std::string difference = tree_difference(after, expected);
    if (difference.empty()) return;
    std::fprintf(stderr, "the sandbox differs from the model at %s\n", difference.c_str());
    __builtin_trap();
}

// Whether a line says what a cut container left, rather than a name passed over.
inline bool says_a_cut(kesto::Reason r) {
    return r == kesto::Reason::cut_short || r == kesto::Reason::cut_short_kept ||
           r == kesto::Reason::directory_cut_short || r == kesto::Reason::header_cut_short;
}

// The outcome's lines but those of a cut container: the read failure they
// go with is checked on its own.
inline std::vector<kesto::Passed> passed_proper(const kesto::Outcome& o) {
    std::vector<kesto::Passed> lines;
    for (const auto& p : o.passed_over)
        if (!says_a_cut(p.reason)) lines.push_back(p);
    return lines;
}

inline bool passed_over_is(const kesto::Outcome& o, const std::vector<std::pair<std::string, kesto::Reason>>& expected) {
    const auto lines = passed_proper(o);
    if (lines.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (lines[i].name != expected[i].first || lines[i].reason != expected[i].second) return false;
    return true;
}

// The break's outcome and the sandbox afterwards against the model.
inline void check_break(const kesto::Outcome& o, const std::string& kesto_name, const BreakModel& m, const Tree& after) {
    check_tree(after, m.tree);
    if (!passed_over_is(o, m.passed_over)) {
        const auto lines = passed_proper(o);
        std::size_t i = 0;
        while (i < lines.size() && i < m.passed_over.size() && lines[i].name == m.passed_over[i].first &&
               lines[i].reason == m.passed_over[i].second)
            ++i;
        if (i < lines.size())
            std::fprintf(stderr, "line %zu passed over \"%s\" for reason %d (%llu, %llu, error %d)\n", i,
                         lines[i].name.c_str(), static_cast<int>(lines[i].reason),
                         static_cast<unsigned long long>(lines[i].count),
                         static_cast<unsigned long long>(lines[i].of), static_cast<int>(lines[i].cause));
        if (i < m.passed_over.size())
            std::fprintf(stderr, "line %zu expected \"%s\" for reason %d\n", i, m.passed_over[i].first.c_str(),
                         static_cast<int>(m.passed_over[i].second));
        __builtin_trap();
    }
    FUZZ_CHECK(o.refused.has_value() == m.refused_not_kesto);
    if (o.refused) FUZZ_CHECK(o.refused->name == kesto_name && o.refused->reason == kesto::Reason::not_kesto);
    FUZZ_CHECK(o.read_failed == m.read_failed);
    // A read failure is said by name, and only then.
    const bool cut_said = std::any_of(o.passed_over.begin(), o.passed_over.end(),
                                      [](const kesto::Passed& p) { return says_a_cut(p.reason); });
    FUZZ_CHECK(cut_said == m.read_failed);
    if (o.write_failed || o.out_of_memory) {
        std::fprintf(stderr, "the break failed: write %d, memory %d\n", o.write_failed, o.out_of_memory);
        __builtin_trap();
    }
}

}  // namespace fuzz
