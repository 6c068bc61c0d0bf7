// A list file of arbitrary bytes and the files it names, built into a
// container (over an old one, or a link to one) and broken again: the
// container holds exactly the files the list names that can be packed, in
// its order, the outcome names every word passed over and why, nothing else
// in the sandbox changes, and the break gives back every packed file.
//
// Input: the switches byte (fuzz_support.hpp); a byte for the old
// container (see `Old`); the list's length (2 bytes, big-endian) and its
// bytes; then for each word of the list in turn, what to make at its name:
// a byte (low two bits: nothing, a file, a directory, a file; bit 3 a file
// only its owner may read) and for a file its length (1 byte, or 2 when
// bit 2 is set) and its bytes.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "break_model.hpp"
#include "kesto/breaker.hpp"
#include "kesto/builder.hpp"
#include "list_model.hpp"
#include "platform/file.hpp"

namespace {

using fuzz::fs::path;

struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool more() const { return p < end; }
    std::uint8_t byte() { return p < end ? *p++ : 0; }
    std::string bytes(std::size_t n) {
        n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        return s;
    }
};

// The list's words as the build reads them never start with a separator:
// an absolute name would read files outside the sandbox, which change
// under the model's feet.
void make_relative(std::string& list) {
    bool at_start = true;
    std::size_t i = 0;
    const auto skip_cr = [&] {
        while (i < list.size() && list[i] == '\r') ++i;
    };
    // The count, after which the next byte starts a word whatever it is.
    for (skip_cr(); i < list.size() && (fuzz::is_white(list[i]) || list[i] == '\r'); ++i) {}
    if (i < list.size() && (list[i] == '+' || list[i] == '-')) ++i;
    for (skip_cr(); i < list.size() && list[i] >= '0' && list[i] <= '9'; ++i, skip_cr()) {}
    for (; i < list.size() && list[i] != '\x1A'; ++i) {
        const char c = list[i];
        if (c == '\r') continue;
        if (at_start && (c == '/' || c == '\\')) list[i] = '_';
        at_start = fuzz::is_white(c);
    }
}

std::string host_of(std::string word) {
    std::replace(word.begin(), word.end(), '\\', '/');
    return word;
}

// Makes what the input says at `host` beneath the work directory, with the
// directories before it; never through a link, never outside.
void make_at(const fuzz::Sandbox& sandbox, const std::string& host, Reader& in, bool sparse) {
    const fuzz::ModelName name = fuzz::read_name(host);
    const std::uint8_t what = in.byte();
    const bool private_file = (what & 8) != 0;
    // A name with a drive or root is read where it leads, and never made there.
    if (name.verdict == fuzz::ModelName::unsafe || name.removed != fuzz::ModelName::nothing || (what & 3) == 0) return;
    path p = sandbox.work();
    for (const std::string& part : name.directories) {
        p /= part;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 && ::mkdir(p.c_str(), 0777) != 0) return;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    }
    if (name.verdict == fuzz::ModelName::empty) return;
    p /= name.leaf;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) return;
    if ((what & 3) == 2) {
        ::mkdir(p.c_str(), 0777);
        return;
    }
    std::size_t length = in.byte();
    if ((what & 4) != 0) length = length << 8 | in.byte();
    const std::string bytes = in.bytes(length);
    fuzz::write_input_file(p, bytes, sparse);
    if (private_file) ::chmod(p.c_str(), 0600);
}

// The old container's byte: bits 0 and 1 none, a file, a link to a file in
// another directory, a file; bit 2 another hard link to it; bits 3 and 6
// its permission bits; bit 4 a root process builds and breaks as "nobody";
// bit 5 the container's directory open to anyone's new files.
struct Old {
    explicit Old(std::uint8_t bits)
        : kind(bits & 3), hard_linked((bits & 4) != 0), as_nobody((bits & 16) != 0), open_directory((bits & 32) != 0) {
        constexpr mode_t kModes[] = {0640, 0600, 0666, 0444};
        mode = kModes[(bits >> 3 & 1) | (bits >> 5 & 2)];
    }
    int kind;
    bool hard_linked, as_nobody, open_directory;
    mode_t mode;
};

bool may(const path& p, int how) { return ::faccessat(AT_FDCWD, p.c_str(), how, AT_EACCESS) == 0; }

struct ModelBuild {
    bool refused = false;
    std::string refused_name;
    kesto::Reason refusal{};
    bool in_place = false;  // written where the old one stands: nothing new can be made beside it
    std::vector<std::pair<std::string, kesto::Reason>> passed_over;
    bool list_ends = false;
    std::size_t read = 0, promised = 0;
    std::string container;  // the new container's bytes
};

void put_le(std::string& s, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The build of `kesto_name` from `list_name`, worked out from the list and
// the files as they stand: the old container at `old_file`, or none.
ModelBuild model_build(const char* kesto_name, const char* list_name, const fuzz::ModelList& list, const path& old_file) {
    ModelBuild m;
    std::optional<kesto::FileId> old;
    struct stat st {};
    if (::stat(old_file.c_str(), &st) == 0) old = kesto::FileId{st.st_dev, st.st_ino};
    const bool room_beside = may(old_file.parent_path(), W_OK | X_OK);
    const auto refuse = [&](const char* name, kesto::Reason reason) {
        m.refused = true;
        m.refused_name = name;
        m.refusal = reason;
        return m;
    };
    // Read-only when no one may write it; else a permission this process lacks.
    const bool no_one_writes = old && (st.st_mode & 0222) == 0;
    if (old && !may(old_file, W_OK))
        return refuse(kesto_name, no_one_writes ? kesto::Reason::read_only : kesto::Reason::permission_denied);
    if (!list.count) return refuse(list_name, kesto::Reason::no_count);
    if (*list.count < 0) return refuse(list_name, kesto::Reason::count_below);
    if (*list.count > 65535) return refuse(list_name, kesto::Reason::count_above);
    if (!room_beside && !old) return refuse(kesto_name, kesto::Reason::permission_denied);
    m.in_place = !room_beside;
    std::string directory, data;
    std::size_t packed = 0;
    for (std::size_t n = 0; n < static_cast<std::size_t>(*list.count); ++n) {
        if (n == list.words.size()) {
            m.list_ends = true;
            m.read = n;
            m.promised = static_cast<std::size_t>(*list.count);
            break;
        }
        const std::string& w = list.words[n];
        const std::string shown = w.size() > 64 ? w.substr(0, 64) + "..." : w;
        if (w.size() > 12) {
            m.passed_over.emplace_back(shown, kesto::Reason::too_long);
            continue;
        }
        if (w.find('\0') != std::string::npos) {
            m.passed_over.emplace_back(shown, kesto::Reason::holds_nul);
            continue;
        }
        if (::stat(host_of(w).c_str(), &st) != 0) {
            const int error = errno;
            kesto::Reason reason = kesto::Reason::cannot_be_opened;
            if (error == EACCES) reason = kesto::Reason::permission_denied;
            if (error == ENOENT || error == ENOTDIR) {
                // A missing directory part is said as such.
                const path dir_part = path(host_of(w)).parent_path();
                struct stat dst {};
                const bool dir_there = dir_part.empty() || dir_part == "/" ||
                                       (::stat(dir_part.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode));
                reason = dir_there ? kesto::Reason::not_found : kesto::Reason::no_such_directory;
            }
            m.passed_over.emplace_back(shown, reason);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            m.passed_over.emplace_back(shown, kesto::Reason::not_regular);
            continue;
        }
        if (!may(host_of(w), R_OK)) {
            m.passed_over.emplace_back(shown, kesto::Reason::permission_denied);
            continue;
        }
        if (old && old->device == st.st_dev && old->inode == st.st_ino) {
            m.passed_over.emplace_back(shown, kesto::Reason::is_container);
            continue;
        }
        std::string name = w;
        name.resize(12, '\0');
        directory += name;
        put_le(directory, data.size(), 4);
        put_le(directory, static_cast<std::uint64_t>(st.st_size), 4);
        data += fuzz::read_file(host_of(w));
        ++packed;
        // Packed as listed, and said where a break refuses the name or writes it elsewhere.
        const fuzz::ModelName read = fuzz::read_name(w);
        if (read.verdict != fuzz::ModelName::safe || read.removed != fuzz::ModelName::nothing)
            m.passed_over.emplace_back(shown, kesto::Reason::packed_noted);
    }
    // Names behind the count are said, not packed.
    const auto counted = static_cast<std::size_t>(*list.count);
    if (!m.list_ends && list.words.size() > counted) m.passed_over.emplace_back(list_name, kesto::Reason::names_after);
    m.container = "Kestopack";
    put_le(m.container, packed, 2);
    m.container += directory + data;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, data + size};
    const fuzz::Switches switches(in.byte());
    const Old old_kind(in.byte());
    std::size_t list_length = in.byte();
    list_length = list_length << 8 | in.byte();
    std::string list_text = in.bytes(list_length);
    // Lists with a mark are the list target's: here a list is DOS bytes.
    if (fuzz::read_list(list_text).unicode) list_text.insert(0, " ");
    make_relative(list_text);
    const fuzz::ModelList list = fuzz::read_list(list_text);

    fuzz::Sandbox sandbox;
    ::chmod(sandbox.root().c_str(), 0755);
    fuzz::write_file(sandbox.home() / "LIST", list_text);
    // The old container: none, a file, or a link to a file elsewhere; with
    // another name for it, and bits of its own.
    const path kesto = sandbox.home() / "C.KST";
    path old_file = kesto;
    if (old_kind.kind == 2) {
        fuzz::fs::create_directory(sandbox.root() / "real");
        old_file = sandbox.root() / "real" / "K.KST";
        fuzz::fs::create_symlink("../../../real/K.KST", kesto);
    }
    if (old_kind.kind != 0) {
        fuzz::write_file(old_file, "an old container");
        ::chmod(old_file.c_str(), old_kind.mode);
        if (old_kind.hard_linked) fuzz::fs::create_hard_link(old_file, sandbox.root() / "OLD");
    }
    if (old_kind.open_directory) ::chmod(old_file.parent_path().c_str(), 0777);
    // Where the container is broken again, open to anyone.
    const path back = sandbox.home() / "back";
    fuzz::fs::create_directory(back);
    ::chmod(back.c_str(), 0777);
    // What the words name, each name once.
    std::set<std::string> made;
    for (const std::string& w : list.words) {
        if (!in.more()) break;
        if (w.size() > 12 || w.find('\0') != std::string::npos || !made.insert(host_of(w)).second) continue;
        make_at(sandbox, host_of(w), in, switches.sparse);
    }

    const fuzz::Unprivileged as_nobody(old_kind.as_nobody, sandbox);
    const fuzz::Tree before = fuzz::snapshot(sandbox);
    const std::string list_name = "../LIST";
    const ModelBuild expected = model_build("../C.KST", list_name.c_str(), list, old_file);

    const kesto::Outcome built = build_kesto("../C.KST", list_name.c_str());
    const fuzz::Tree after = fuzz::snapshot(sandbox);
    FUZZ_CHECK(!built.write_failed && !built.read_failed && !built.out_of_memory && !built.build_stopped);
    FUZZ_CHECK(built.refused.has_value() == expected.refused);
    if (expected.refused) {
        FUZZ_CHECK(built.refused->name == expected.refused_name && built.refused->reason == expected.refusal);
        FUZZ_CHECK(built.passed_over.empty());
        FUZZ_CHECK(after == before);
        return 0;
    }
    // Every word passed over, in the order met, then a list that ends early.
    auto passed = expected.passed_over;
    if (expected.list_ends) passed.emplace_back(list_name, kesto::Reason::list_ends);
    // A replaced container that cannot have the old one's group says so, last.
    const auto old_there = before.find(sandbox.key(old_file));
    const bool replacing = !expected.in_place && old_there != before.end() && old_there->second.kind == fuzz::Node::regular;
    const bool group_kept = !replacing || fuzz::may_give_group(old_there->second.group);
    if (!group_kept) passed.emplace_back("../C.KST", kesto::Reason::group_not_kept);
    FUZZ_CHECK(fuzz::passed_over_is(built, passed));
    if (expected.list_ends) {
        const kesto::Passed& ends = built.passed_over[passed.size() - (group_kept ? 1 : 2)];
        FUZZ_CHECK(ends.count == expected.read && ends.of == expected.promised);
    }

    // The new container, in the place of the old file and with its bits;
    // nothing else changed, the old one's other name keeps its bytes.
    std::map<std::string, fuzz::Expected> tree;
    for (const auto& [p, node] : before) tree[p] = fuzz::Expected{node, fuzz::Expected::same, 0};
    fuzz::Expected& c = tree[sandbox.key(old_file)];
    const bool replaced = c.node.kind == fuzz::Node::regular;
    if (expected.in_place) {
        // The old file itself takes the bytes, under each of its names.
        for (auto& [p, x] : tree)
            if (x.node.kind == fuzz::Node::regular && x.node.inode == c.node.inode) x.node.bytes = expected.container;
    } else {
        c.inode = replaced ? fuzz::Expected::fresh : fuzz::Expected::any;
        c.old_inode = c.node.inode;
        c.node.kind = fuzz::Node::regular;
        c.node.bytes = expected.container;
        if (!replaced) c.node.mode = fuzz::new_file_mode();
        if (!group_kept) c.node.mode &= ~02070u;
        if (!replaced || !group_kept) c.node.group = ::getegid();
        c.node.writable = true;
    }
    fuzz::check_tree(after, tree);

    // Broken in a directory of its own, where the members' directories stand.
    fuzz::fs::current_path(back);
    const fuzz::ModelContainer model = fuzz::read_container(expected.container);
    for (const fuzz::ModelEntry& e : model.entries) {
        const fuzz::ModelName name = fuzz::read_name(e.stored);
        path p = back;
        for (const std::string& part : name.directories) ::mkdir((p /= part).c_str(), 0777);
    }
    const fuzz::Tree unbroken = fuzz::snapshot(sandbox);
    const fuzz::BreakModel broken = fuzz::model_break(unbroken, sandbox.key(back), model, after.at(sandbox.key(old_file)).inode);
    const kesto::Outcome outcome = break_kesto("../C.KST");
    fuzz::check_break(outcome, "../C.KST", broken, fuzz::snapshot(sandbox));
    return 0;
}
