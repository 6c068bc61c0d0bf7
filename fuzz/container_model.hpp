// A plain reading of a container's bytes and of its member names, apart
// from the tool's own decoder and name rule: what the targets hold the tool to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kesto/outcome.hpp"

namespace fuzz {

struct ModelEntry {
    std::string stored;  // the name field up to its first NUL
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint64_t start = 0;  // absolute position of the member's first byte
    bool whole = false;       // every byte of the member is in the container
    std::string bytes;        // the member's bytes that are there, from its start
};

struct ModelContainer {
    enum Header { not_kesto, cut_short, whole } header = not_kesto;
    std::uint16_t count = 0;
    std::vector<ModelEntry> entries;  // those read whole, in order
    bool directory_cut_short = false;
};

inline ModelContainer read_container(const std::string& kesto) {
    constexpr std::size_t kHeader = 11, kEntry = 20, kName = 12;
    const auto le = [&](std::size_t at, int width) {
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(kesto[at + static_cast<std::size_t>(i)]);
        return v;
    };
    ModelContainer c;
    if (kesto.compare(0, 9, "Kestopack") != 0) return c;
    if (kesto.size() < kHeader) {
        c.header = ModelContainer::cut_short;
        return c;
    }
    c.header = ModelContainer::whole;
    c.count = static_cast<std::uint16_t>(le(9, 2));
    const std::uint64_t data_start = kHeader + kEntry * c.count;
    for (std::size_t k = 0; k < c.count; ++k) {
        const std::size_t at = kHeader + kEntry * k;
        if (at + kEntry > kesto.size()) {
            c.directory_cut_short = true;
            break;
        }
        ModelEntry e;
        e.stored = kesto.substr(at, kName);
        e.stored = e.stored.substr(0, e.stored.find('\0'));
        e.offset = static_cast<std::uint32_t>(le(at + kName, 4));
        e.size = static_cast<std::uint32_t>(le(at + kName + 4, 4));
        e.start = data_start + e.offset;
        e.whole = e.size == 0 || e.start + e.size <= kesto.size();
        if (e.start < kesto.size()) e.bytes = kesto.substr(e.start, e.size);
        c.entries.push_back(e);
    }
    return c;
}

// What a stored name means on this system, as the behaviour notes say it.
// The verdicts are NameVerdict's, in its order.
struct ModelName {
    enum Verdict { safe, unsafe, empty, reserved } verdict = empty;
    enum Removed { nothing, drive, root, drive_and_root } removed = nothing;  // taken off the front
    bool control = false;  // bytes below 0x20, 0x7F or 0xFF: written, and noted
    std::string path;      // "/"-separated, drive and root taken off
    std::vector<std::string> directories;  // the directory part's components, "" and "." left out
    std::string leaf;
    bool has_directory_part = false;  // a "/" stands in the host name
};

inline ModelName read_name(std::string stored) {
    ModelName n;
    for (const char c : stored) {
        const auto byte = static_cast<unsigned char>(c);
        n.control = n.control || byte < 0x20 || byte == 0x7F || byte == 0xFF;
    }
    std::replace(stored.begin(), stored.end(), '\\', '/');
    const bool letter = stored.size() >= 2 && ((stored[0] >= 'A' && stored[0] <= 'Z') || (stored[0] >= 'a' && stored[0] <= 'z'));
    const bool drive = letter && stored[1] == ':';
    if (drive) stored.erase(0, 2);
    const bool root = !stored.empty() && stored[0] == '/';
    while (!stored.empty() && stored[0] == '/') stored.erase(0, 1);
    n.removed = drive && root ? ModelName::drive_and_root : drive ? ModelName::drive : root ? ModelName::root : ModelName::nothing;
    n.path = stored;
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t slash = stored.find('/', from);
        parts.push_back(stored.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    n.leaf = parts.back();
    n.has_directory_part = parts.size() > 1;
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
        n.verdict = ModelName::unsafe;
    } else if (n.leaf.empty() || n.leaf == ".") {
        n.verdict = ModelName::empty;
    } else if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.rfind(".dazivari-", 0) == 0; })) {
        n.verdict = ModelName::reserved;
    } else {
        n.verdict = ModelName::safe;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (!parts[i].empty() && parts[i] != ".") n.directories.push_back(parts[i]);
    return n;
}

// What a break says of a name it passes over.
inline kesto::Reason refusal_of(const ModelName& n) {
    if (n.verdict == ModelName::empty) return kesto::Reason::empty_name;
    if (n.verdict == ModelName::reserved) return kesto::Reason::reserved_name;
    return kesto::Reason::unsafe_name;
}

// The notes of a name whose file is made, in the order said.
inline std::vector<kesto::Reason> notes_of(const ModelName& n) {
    std::vector<kesto::Reason> notes;
    if (n.removed == ModelName::drive) notes.push_back(kesto::Reason::drive_removed);
    if (n.removed == ModelName::root) notes.push_back(kesto::Reason::root_removed);
    if (n.removed == ModelName::drive_and_root) notes.push_back(kesto::Reason::drive_and_root_removed);
    if (n.control) notes.push_back(kesto::Reason::control_bytes);
    return notes;
}

// Rewrites every absolute name of the directory to one under /proc, where
// nothing can be created: a fault that let one through without taking its
// root off still writes nowhere.
inline void confine_absolute_names(std::string& kesto) {
    constexpr std::size_t kHeader = 11, kEntry = 20;
    if (kesto.size() < kHeader) return;
    const std::size_t count = static_cast<unsigned char>(kesto[9]) | static_cast<std::size_t>(static_cast<unsigned char>(kesto[10])) << 8;
    for (std::size_t k = 0; k < count && kHeader + kEntry * (k + 1) <= kesto.size(); ++k) {
        char* name = kesto.data() + kHeader + kEntry * k;
        std::string host(name, 6);
        std::replace(host.begin(), host.end(), '\\', '/');
        if ((name[0] == '/' || name[0] == '\\') && host != "/proc/") std::copy_n("/proc/", 6, name);
    }
}

}  // namespace fuzz
