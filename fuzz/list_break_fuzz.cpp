// -LIST against -BREAK on the same container bytes: the listing's rows say
// what the break does with each entry. A row passed over by name is passed
// over by both for the same reason, a row whose bytes are all there gives a
// file of exactly its size and offset's bytes, and the two say the same read
// failure; the rows are also the container's directory as a plain reading
// finds it. The break runs where every directory part of a safe name
// stands, so that only a name that is itself a directory part is kept from
// its file.
//
// Input: the switches byte (fuzz_support.hpp), then the container.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "break_model.hpp"
#include "container_model.hpp"
#include "fuzz_support.hpp"
#include "kesto/breaker.hpp"
#include "kesto/lister.hpp"

namespace {

using fuzz::fs::path;
using kesto::NameVerdict;
using kesto::Reason;

bool is_real_directory(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same(const kesto::Passed& a, const kesto::Passed& b) { return a.name == b.name && a.reason == b.reason; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Switches switches(size > 0 ? data[0] : 0);
    std::string kesto = size > 1 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    fuzz::confine_absolute_names(kesto);
    fuzz::Sandbox sandbox;
    const path container = sandbox.root() / "C.KST";
    fuzz::write_input_file(container, kesto, switches.sparse);

    std::vector<kesto::ListedEntry> rows;
    bool opened = false;
    const kesto::Listing listing = kesto::list_kesto(
        container.c_str(), [&] { opened = true; }, [&](const kesto::ListedEntry& e) { rows.push_back(e); });
    FUZZ_CHECK(opened == listing.opened);

    // The rows are the directory, entry for entry.
    const fuzz::ModelContainer model = fuzz::read_container(kesto);
    FUZZ_CHECK(listing.opened == (model.header == fuzz::ModelContainer::whole));
    FUZZ_CHECK(rows.size() == model.entries.size() && listing.entries == rows.size());
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const kesto::ListedEntry& r = rows[k];
        const fuzz::ModelEntry& e = model.entries[k];
        const auto verdict = fuzz::read_name(e.stored).verdict;
        FUZZ_CHECK(r.name == e.stored && r.size == e.size && r.offset == e.offset && r.bytes_missing == !e.whole);
        FUZZ_CHECK(static_cast<int>(r.verdict) == static_cast<int>(verdict));
        bytes += r.size;
    }
    FUZZ_CHECK(listing.bytes == bytes);

    // Every directory part of a safe name, made beforehand.
    for (const kesto::ListedEntry& r : rows) {
        if (r.verdict != NameVerdict::safe) continue;
        path p = sandbox.work();
        for (const std::string& part : fuzz::read_name(r.name).directories) ::mkdir((p /= part).c_str(), 0777);
    }

    const kesto::Outcome broken = break_kesto(container.c_str());

    // Refused, or a header cut short: both alike, and nothing made.
    if (!listing.opened) {
        FUZZ_CHECK(broken.refused.has_value() == listing.outcome.refused.has_value());
        if (broken.refused) FUZZ_CHECK(same(*broken.refused, *listing.outcome.refused));
        FUZZ_CHECK(broken.read_failed == listing.outcome.read_failed);
        FUZZ_CHECK(fuzz::passed_proper(broken).empty() && fuzz::passed_proper(listing.outcome).empty());
        FUZZ_CHECK(fuzz::fs::is_empty(sandbox.work()));
        return 0;
    }
    FUZZ_CHECK(!broken.refused && !listing.outcome.refused && !broken.write_failed);

    // What the break must have done with each row.
    const std::uint64_t data_area = 11 + 20 * std::uint64_t{model.count};
    std::vector<kesto::Passed> by_name, by_break;
    std::map<std::string, std::optional<std::string>> files;  // what each member file holds
    bool missing_reached = false, missing_unreached = false;
    for (const kesto::ListedEntry& r : rows) {
        const fuzz::ModelName name = fuzz::read_name(r.name);
        if (r.verdict != NameVerdict::safe) {
            by_name.push_back(kesto::Passed::because(r.name, fuzz::refusal_of(name)));
            by_break.push_back(by_name.back());
            continue;
        }
        // A listing says the notes of every name it would write; a break
        // once the file is made.
        std::vector<kesto::Passed> notes;
        for (const Reason note : fuzz::notes_of(name)) notes.push_back(kesto::Passed::because(r.name, note));
        by_name.insert(by_name.end(), notes.begin(), notes.end());
        path p = sandbox.work();
        bool reached = true;
        for (const std::string& part : name.directories) reached = reached && is_real_directory(p /= part);
        if (!reached || is_real_directory(p / name.leaf)) {
            by_break.push_back(kesto::Passed::because(r.name, reached ? Reason::not_regular : Reason::no_such_directory));
            missing_unreached |= r.bytes_missing;
            continue;
        }
        by_break.insert(by_break.end(), notes.begin(), notes.end());
        const std::string key = (p / name.leaf).lexically_normal().string();
        const std::string there = data_area + r.offset < kesto.size() ? kesto.substr(data_area + r.offset, r.size) : "";
        auto& file = files[key];
        // A free name takes the bytes there are; a file that stands is
        // replaced only by a whole member.
        if (!r.bytes_missing || !file) file = there;
        missing_reached |= r.bytes_missing;
    }
    const auto listed_lines = fuzz::passed_proper(listing.outcome);
    const auto broken_lines = fuzz::passed_proper(broken);
    FUZZ_CHECK(listed_lines.size() == by_name.size());
    for (std::size_t i = 0; i < by_name.size(); ++i) FUZZ_CHECK(same(listed_lines[i], by_name[i]));
    FUZZ_CHECK(broken_lines.size() == by_break.size());
    for (std::size_t i = 0; i < by_break.size(); ++i) FUZZ_CHECK(same(broken_lines[i], by_break[i]));

    // The same read failure: a directory cut short, or a row whose bytes
    // are missing; the listing also says those the break never reached.
    const bool cut_short = rows.size() < model.count;
    FUZZ_CHECK(broken.read_failed == (cut_short || missing_reached));
    FUZZ_CHECK(listing.outcome.read_failed == (cut_short || missing_reached || missing_unreached));

    for (const auto& e : fuzz::fs::recursive_directory_iterator(sandbox.work())) {
        if (is_real_directory(e.path())) continue;
        const auto it = files.find(e.path().lexically_normal().string());
        FUZZ_CHECK(it != files.end() && e.is_regular_file() && !e.is_symlink());
        FUZZ_CHECK(fuzz::read_file(e.path()) == *it->second);
        files.erase(it);
    }
    FUZZ_CHECK(files.empty());
    return 0;
}
