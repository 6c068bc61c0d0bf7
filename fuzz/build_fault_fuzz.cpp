// The builder with a fault at a chosen system call: a call that fails or a
// cleanup signal raised just before it, in a child. Whatever struck, the
// old container is kept byte for byte (none is made where there was none)
// or the new one stands whole, no hidden file is left but one a line
// names, and the listed files are as they were. A build that fails ends
// with status 2 and a line that names the container; one that goes on
// holds exactly the listed files it did not pass over, by name.
//
// Input: the switches byte (fuzz_support.hpp), three plan bytes
// (fault_plan.hpp), the old container's byte (bit 0 one stands, bits 1 and
// 2 its permission bits, bit 3 the list also names a missing file), then
// for each listed file while input lasts its length byte and its bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "break_model.hpp"
#include "cli/messages.hpp"
#include "fault_plan.hpp"
#include "kesto/builder.hpp"

namespace {

using fuzz::fs::path;

constexpr std::size_t kHead = 5;
constexpr std::size_t kMostFiles = 8;

void put_le(std::string& s, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The container of `files` (name, bytes), in order.
std::string container_of(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string directory, data;
    for (const auto& [name, bytes] : files) {
        std::string field = name;
        field.resize(12, '\0');
        directory += field;
        put_le(directory, data.size(), 4);
        put_le(directory, bytes.size(), 4);
        data += bytes;
    }
    std::string kesto = "Kestopack";
    put_le(kesto, files.size(), 2);
    return kesto + directory + data;
}

// The status the command line ends with and the lines it prints.
std::pair<cli::Status, std::string> reported(const kesto::Outcome& outcome, const char* list_name) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::FILE* capture = std::tmpfile();
    FUZZ_CHECK(saved >= 0 && capture != nullptr);
    ::dup2(::fileno(capture), 1);
    const cli::Status status = cli::report(outcome, list_name);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture);
    return {status, text};
}

void fail(const char* why, const std::string& text = {}) {
    std::fprintf(stderr, "after the fault: %s\n%s", why, text.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHead) return -1;
    const fuzz::Switches switches(data[0]);
    const fuzz::faults::Plan plan = fuzz::plan_of(data[1], data[2], data[3]);
    const bool old = (data[4] & 1) != 0;
    constexpr mode_t kModes[] = {0640, 0600, 0666, 02664};
    const mode_t old_mode = kModes[data[4] >> 1 & 3];
    const bool missing = (data[4] & 8) != 0;

    fuzz::Sandbox sandbox;
    std::vector<std::pair<std::string, std::string>> files;
    std::string list;
    for (std::size_t at = kHead; at < size && files.size() < kMostFiles;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const std::string name = "F" + std::to_string(files.size());
        files.emplace_back(name, std::string(reinterpret_cast<const char*>(data) + at + 1, length));
        fuzz::write_input_file(name, files.back().second, switches.sparse);
        list += name + "\r\n";
        at += 1 + length;
    }
    if (missing) list += "GONE\r\n";
    fuzz::write_file("LIST", std::to_string(files.size() + (missing ? 1 : 0)) + "\r\n" + list);
    if (old) {
        fuzz::write_file("C.KST", "an old container");
        ::chmod("C.KST", old_mode);
    }
    const fuzz::Tree before = fuzz::snapshot(sandbox);
    const std::string key = sandbox.key(sandbox.work() / "C.KST");
    const auto old_node = before.find(key);
    // What the container may be: the old one, or a new one whole, with the
    // old one's bits or a new file's; written where the old one stands
    // where nothing could be made beside it.
    bool create_failed = false;
    const auto new_container = [&](const fuzz::Tree& after, const std::string& bytes) {
        const auto it = after.find(key);
        if (it == after.end()) return false;
        const std::uint32_t mode = old ? static_cast<std::uint32_t>(old_mode) : fuzz::new_file_mode();
        return it->second.bytes == bytes && it->second.mode == mode &&
               (!old || create_failed || it->second.inode != old_node->second.inode);
    };
    const auto old_container = [&](const fuzz::Tree& after) {
        const auto it = after.find(key);
        return old ? it != after.end() && it->second == old_node->second : it == after.end();
    };
    // Nothing else changed: no hidden file is left but one of `allowed`.
    const auto rest_kept = [&](const fuzz::Tree& after, const std::vector<std::string>& allowed, const std::string& text) {
        for (const auto& [k, node] : after) {
            if (k == key) continue;
            if (fuzz::hidden(k)) {
                if (std::find(allowed.begin(), allowed.end(), k.substr(k.rfind('/') + 1)) == allowed.end())
                    fail(("a hidden file left: " + k).c_str(), text);
                continue;
            }
            const auto was = before.find(k);
            if (was == before.end() || !(was->second == node)) fail(("changed: " + k).c_str(), text);
        }
        for (const auto& [k, node] : before)
            if (after.count(k) == 0) fail(("gone: " + k).c_str(), text);
    };
    const std::string whole = container_of(files);

    if (plan.signal != 0) {
        const fuzz::ChildEnd end = fuzz::run_in_child(plan, nullptr, [] { build_kesto("C.KST", "LIST"); });
        const fuzz::Tree after = fuzz::snapshot(sandbox);
        FUZZ_CHECK(!end.struck);  // a signal raised ends the run
        if (end.signalled) FUZZ_CHECK(end.signal == plan.signal);
        if (!old_container(after) && !new_container(after, whole)) fail("the container is neither old nor new, whole");
        if (!end.signalled) FUZZ_CHECK(new_container(after, whole));
        rest_kept(after, {}, {});
        return 0;
    }

    fuzz::faults::arm(plan);
    const kesto::Outcome outcome = build_kesto("C.KST", "LIST");
    const bool struck = fuzz::faults::struck();
    fuzz::faults::disarm();
    create_failed = struck && plan.call == fuzz::faults::Call::create;
    const fuzz::Tree after = fuzz::snapshot(sandbox);
    const auto [status, text] = reported(outcome, "LIST");
    std::vector<std::string> allowed;
    std::vector<std::string> passed;
    bool container_said = false;
    for (const kesto::Passed& p : outcome.passed_over) {
        if (!p.hidden_name.empty()) allowed.push_back(p.hidden_name);
        if (p.reason == kesto::Reason::not_removed) allowed.push_back(p.name);
        if (!kesto::is_note(p.reason)) passed.push_back(p.name);
        container_said |= p.name == "C.KST" && !kesto::is_note(p.reason);
    }
    rest_kept(after, allowed, text);
    const bool failed = outcome.refused || outcome.stopped();
    if (failed != (status == cli::Status::failed)) fail("a failure without status 2, or status 2 without one", text);
    if (outcome.refused) {
        if (outcome.refused->name != "C.KST" && outcome.refused->name != "LIST") fail("refused for another name", text);
        if (!old_container(after)) fail("a refused build changed the container", text);
    } else if (outcome.stopped()) {
        // Kept, or not made, said by the container's name; or put in place
        // all the same: not forced to disk (said so by its name), or the old
        // one left under a hidden name that a line names.
        const auto said = [&](kesto::Reason r) {
            return std::any_of(outcome.passed_over.begin(), outcome.passed_over.end(),
                               [&](const kesto::Passed& p) { return p.reason == r; });
        };
        // A list that cannot be read stops the build before it begins: that
        // line names the list, and the container is not touched.
        const bool list_said = std::find(passed.begin(), passed.end(), "LIST") != passed.end();
        if (said(kesto::Reason::left_incomplete)) {
            // Written where it stood and cut off: said so of the container.
            if (!container_said) fail("left incomplete, and not said of the container", text);
        } else if (old_container(after)) {
            if (!(container_said && text.find("C.KST") != std::string::npos) && !list_said)
                fail("the failure does not name the container", text);
        } else if (new_container(after, whole) && said(kesto::Reason::not_forced)) {
            if (!container_said) fail("not forced, and not said of the container", text);
        } else if (new_container(after, whole) && said(kesto::Reason::not_removed)) {
            const bool kept = !old || std::any_of(after.begin(), after.end(), [&](const auto& entry) {
                return fuzz::hidden(entry.first) && entry.second == old_node->second;
            });
            if (!kept) fail("the old container left nowhere", text);
        } else {
            fail("a failed build left a container that is neither old nor new", text);
        }
    } else {
        // Done: exactly the files it did not pass over, in order.
        std::vector<std::pair<std::string, std::string>> packed;
        for (const auto& f : files)
            if (std::find(passed.begin(), passed.end(), f.first) == passed.end()) packed.push_back(f);
        if (!new_container(after, container_of(packed))) fail("the container is not the files it packed", text);
        if (!struck && packed.size() != files.size()) fail("a file passed over without a fault", text);
        // Each file passed over is said by name, with status 1.
        if (packed.size() != files.size() && status != cli::Status::passed_over) fail("passed over with status 0", text);
    }
    const bool asked_all = !missing && !failed && std::find(passed.begin(), passed.end(), "GONE") == passed.end();
    if (status == cli::Status::all_done && !(asked_all && new_container(after, whole))) fail("status 0 for less than all", text);
    return 0;
}
