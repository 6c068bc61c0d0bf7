// The breaker with a fault at a chosen system call: a call that fails (a
// full disk, a failing device, a limit) or a cleanup signal raised just
// before it, in a child. Whatever struck, every file that stood holds its
// old bytes or its member's, whole; no hidden file is left but one a line
// names; a member's file made at a free name is whole after a signal, and
// holds the start of its bytes after a failed call; everything that was
// not done as without the fault is said by name. At
// every call, no hidden file has a permission bit the file it replaces
// lacks; a replacing file keeps the old one's bits, and on Linux its
// extended attributes.
//
// Input: the switches byte (fuzz_support.hpp), three plan bytes
// (fault_plan.hpp), the mode byte (low three bits: the permission bits of
// every file planted; bit 3: each gets an extended attribute), eight bytes
// that say whether a file stands at each of the first eight entries' names
// (bit 0), then the container.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "break_model.hpp"
#include "fault_plan.hpp"
#include "kesto/breaker.hpp"

namespace {

using fuzz::fs::path;

constexpr std::size_t kPlanted = 8;
constexpr std::size_t kHead = 5 + kPlanted;
constexpr const char* kAttribute = "user.dazivari-fuzz";

std::string attribute_of(const path& p) {
    char value[64];
    const ssize_t n = ::lgetxattr(p.c_str(), kAttribute, value, sizeof value);
    return n < 0 ? std::string("none") : std::string(value, static_cast<std::size_t>(n));
}

// A file at the member's name, with the directories before it.
void plant(const fuzz::Sandbox& sandbox, const fuzz::ModelName& name, std::size_t k, mode_t mode, bool attribute) {
    path p = sandbox.work();
    for (const std::string& part : name.directories) {
        p /= part;
        ::mkdir(p.c_str(), 0777);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    }
    p /= name.leaf;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) return;
    fuzz::write_file(p, "old " + std::to_string(k));
    ::chmod(p.c_str(), mode);
    if (attribute) {
        const std::string value = "attribute " + std::to_string(k);
        ::lsetxattr(p.c_str(), kAttribute, value.data(), value.size(), 0);
    }
}

// No hidden file in the work directory has a permission bit `widest` lacks.
void check_narrow(const fuzz::Sandbox& sandbox, std::uint32_t widest) {
    std::error_code ignored;
    for (auto it = fuzz::fs::recursive_directory_iterator(sandbox.work(), ignored);
         it != fuzz::fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!fuzz::hidden(it->path().string())) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if ((st.st_mode & 07777 & ~widest) != 0) {
            std::fprintf(stderr, "%s has mode %o, wider than %o\n", it->path().c_str(), st.st_mode & 07777, widest);
            __builtin_trap();
        }
    }
}

// The snapshot key of a safe member name beneath the work directory.
std::string key_of(const std::string& work, const fuzz::ModelName& name) {
    std::string key = work;
    for (const std::string& part : name.directories) key += "/" + part;
    return key + "/" + name.leaf;
}

// Every member's bytes, by the key of its file.
using Members = std::map<std::string, std::vector<std::string>>;
Members members_of(const fuzz::ModelContainer& model, const std::string& work) {
    Members members;
    for (const fuzz::ModelEntry& e : model.entries)
        if (const fuzz::ModelName name = fuzz::read_name(e.stored); name.verdict == fuzz::ModelName::safe)
            members[key_of(work, name)].push_back(e.bytes);
    return members;
}

// What a name holds after a fault: its old node, or a new one as the model
// makes it (fresh where a file stood) holding one of its members whole. A
// file made at a free name holds the start of one where a call failed (it
// keeps what reached it, and says so), and a whole one after a signal,
// which removes it until it is.
std::string state_difference(const std::string& key, const fuzz::Tree& before, const fuzz::Tree& after,
                             const fuzz::BreakModel& m, const Members& members, bool signalled) {
    const auto was = before.find(key);
    const auto is = after.find(key);
    const auto x = m.tree.find(key);
    const auto bytes = members.find(key);
    if (is == after.end()) return was == before.end() ? std::string() : "missing";
    const fuzz::Node& n = is->second;
    if (was != before.end() && n == was->second) return {};
    if (x == m.tree.end() || bytes == members.end()) return "stands, not made by the break";
    const fuzz::Node& made = x->second.node;
    if (n.kind != made.kind || n.mode != made.mode || n.group != made.group)
        return "not of the kind, mode or group the break gives";
    const bool fresh = was == before.end();
    for (const std::string& member : bytes->second) {
        if (fresh && !signalled && member.compare(0, n.bytes.size(), n.bytes) == 0) return {};
        if (fresh && signalled && n.bytes == member) return {};
        if (!fresh && n.bytes == member && n.inode != was->second.inode) return {};
    }
    if (fresh) return signalled ? "made, but not a member whole" : "made, but not the start of a member";
    return "neither its old file nor a member, whole";
}

// Whether a name holds what the break without the fault leaves there.
bool as_modelled(const std::string& key, const fuzz::Tree& after, const fuzz::BreakModel& m) {
    const auto is = after.find(key);
    const auto x = m.tree.find(key);
    if (is == after.end() || x == m.tree.end()) return is == after.end() && x == m.tree.end();
    fuzz::Tree one{{key, is->second}};
    return fuzz::tree_difference(one, {{key, x->second}}).empty();
}

void fail(const std::string& key, const std::string& why) {
    std::fprintf(stderr, "after the fault, %s: %s\n", key.c_str(), why.c_str());
    __builtin_trap();
}

// Whatever struck: every name is old or new, whole, and no hidden file
// stands but one of `allowed`.
void check_struck(const fuzz::Tree& before, const fuzz::Tree& after, const fuzz::BreakModel& m, const Members& members,
                  const std::vector<std::string>& allowed, bool signalled) {
    for (const auto& [key, node] : before)
        if (const std::string why = state_difference(key, before, after, m, members, signalled); !why.empty()) fail(key, why);
    for (const auto& [key, node] : after) {
        if (fuzz::hidden(key)) {
            const std::string leaf = key.substr(key.rfind('/') + 1);
            if (std::find(allowed.begin(), allowed.end(), leaf) == allowed.end()) fail(key, "a hidden file left");
            continue;
        }
        if (const std::string why = state_difference(key, before, after, m, members, signalled); !why.empty()) fail(key, why);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHead) return -1;
    const fuzz::Switches switches(data[0]);
    const fuzz::faults::Plan plan = fuzz::plan_of(data[1], data[2], data[3]);
    constexpr mode_t kModes[] = {0600, 0640, 0644, 0660, 0666, 0604, 02664, 04640};
    const mode_t mode = kModes[data[4] & 7];
    const bool attributes = (data[4] & 8) != 0;
    std::string kesto(reinterpret_cast<const char*>(data) + kHead, size - kHead);
    fuzz::confine_absolute_names(kesto);

    fuzz::Sandbox sandbox;
    const path container = sandbox.root() / "C.KST";
    fuzz::write_input_file(container, kesto, switches.sparse);
    const fuzz::ModelContainer model = fuzz::read_container(kesto);
    for (std::size_t k = 0; k < kPlanted && k < model.entries.size(); ++k) {
        const fuzz::ModelName name = fuzz::read_name(model.entries[k].stored);
        if (name.verdict == fuzz::ModelName::safe && (data[5 + k] & 1) != 0) plant(sandbox, name, k, mode, attributes);
    }
    const fuzz::Tree before = fuzz::snapshot(sandbox);
    const std::string work = sandbox.key(sandbox.work());
    const fuzz::BreakModel expected = fuzz::model_break(before, work, model, before.at("C.KST").inode);
    const Members members = members_of(model, work);
    std::map<std::string, std::string> attributes_before;
    for (const auto& [key, node] : before)
        if (node.kind == fuzz::Node::regular) attributes_before[key] = attribute_of(sandbox.root() / key);
    // A hidden file replaces a planted file, or one the break made at a
    // name that comes again.
    std::uint32_t widest = mode;
    for (const auto& [key, bytes] : members)
        if (bytes.size() > 1 && before.count(key) == 0) widest |= fuzz::new_file_mode();
    const auto narrow = [&](fuzz::faults::Call) { check_narrow(sandbox, widest); };

    // The members said to have left an extended attribute off, by key;
    // unknown where a signal ended the run before its report.
    std::optional<std::set<std::string>> noted;
    if (plan.signal != 0) {
        const fuzz::ChildEnd end = fuzz::run_in_child(plan, narrow, [&] { break_kesto(container.c_str()); });
        const fuzz::Tree after = fuzz::snapshot(sandbox);
        FUZZ_CHECK(!end.struck);  // a signal raised ends the run
        if (end.signalled) {
            FUZZ_CHECK(end.signal == plan.signal);
            check_struck(before, after, expected, members, {}, true);
        } else {
            fuzz::check_tree(after, expected.tree);  // the call never came
        }
    } else {
        fuzz::faults::arm(plan);
        fuzz::faults::on_call(narrow);
        const kesto::Outcome outcome = break_kesto(container.c_str());
        const bool struck = fuzz::faults::struck();
        fuzz::faults::disarm();
        const fuzz::Tree after = fuzz::snapshot(sandbox);
        noted.emplace();
        for (const kesto::Passed& p : outcome.passed_over) {
            const fuzz::ModelName name = fuzz::read_name(p.name);
            if (p.reason == kesto::Reason::attributes_not_kept && name.verdict == fuzz::ModelName::safe)
                noted->insert(key_of(work, name));
        }
        if (!struck) {
            fuzz::check_break(outcome, container.string(), expected, after);
        } else {
            // A hidden file may stay only where a line names it.
            std::vector<std::string> allowed, named;
            bool container_named = outcome.refused && outcome.refused->name == container.string();
            for (const kesto::Passed& p : outcome.passed_over) {
                if (!p.hidden_name.empty()) allowed.push_back(p.hidden_name);
                if (p.reason == kesto::Reason::not_removed) allowed.push_back(p.name);
                if (!kesto::is_note(p.reason)) named.push_back(p.name);
                container_named |= p.name == container.string() && !kesto::is_note(p.reason);
            }
            check_struck(before, after, expected, members, allowed, false);
            if (outcome.refused) FUZZ_CHECK(after == before);
            // What differs from the break without the fault is said: by the
            // member's name, or for all by the container's.
            for (const fuzz::ModelEntry& e : model.entries) {
                const fuzz::ModelName name = fuzz::read_name(e.stored);
                if (name.verdict != fuzz::ModelName::safe) continue;
                const std::string key = key_of(work, name);
                if (as_modelled(key, after, expected) || container_named) continue;
                if (std::find(named.begin(), named.end(), e.stored) == named.end()) fail(key, "changed unsaid");
            }
        }
    }
    // A replacing file takes the extended attributes of the file it
    // replaced, where the backend copies them.
#if defined(DAZIVARI_LINUX)
    for (const auto& [key, node] : fuzz::snapshot(sandbox)) {
        const auto was = before.find(key);
        if (was == before.end() || was->second.kind != fuzz::Node::regular || was->second.inode == node.inode) continue;
        // An attribute the process's rights refuse is passed over, and said.
        const bool refused = plan.call == fuzz::faults::Call::set_xattr && (plan.error == EACCES || plan.error == EPERM);
        if (attribute_of(sandbox.root() / key) == attributes_before.at(key)) continue;
        if (!refused) fail(key, "its extended attribute not kept");
        if (noted && noted->count(key) == 0) fail(key, "its extended attribute left off unsaid");
    }
#endif
    return 0;
}
