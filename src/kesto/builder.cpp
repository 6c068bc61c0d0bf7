#include "kesto/builder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kesto/directory_reader.hpp"
#include "kesto/member_name.hpp"
#include "platform/blocks.hpp"
#include "platform/deferred_close.hpp"
#include "platform/destination.hpp"
#include "platform/dos_text.hpp"
#include "platform/heap.hpp"
#include "platform/process.hpp"

using namespace kesto;

namespace {

// How much of a listed word is kept to name it in a message.
constexpr std::size_t kShownWordLength = 64;

template <class T>
using Step = std::pair<std::optional<T>, Outcome>;

template <class T>
Step<T> refused(LPBYTE name, Reason reason) {
    return {std::nullopt, Outcome::refusal(name, reason)};
}

template <class T>
Step<T> failed_write() {
    return {std::nullopt, Outcome::write_failure()};
}

// Where the container lives: the directory of the file its name leads to
// (through any links, which stay) and that file's own name there.
struct Place {
    Fd dir;
    std::string leaf;
    std::optional<FileFacts> existing;
};

Step<Place> locate_container(LPBYTE kesto_name) {
    Location found = locate_file(kesto_name);
    if (is_resource_error(found.error)) return failed_write<Place>();
    if (found.error == kMoved) return refused<Place>(kesto_name, Reason::changed);
    if (found.error != 0) return refused<Place>(kesto_name, Reason::cannot_be_created);
    Place place{std::move(found.dir), std::move(found.leaf), found.file};
    if (place.existing && ::faccessat(place.dir.get(), place.leaf.c_str(), W_OK, AT_EACCESS) != 0)
        return refused<Place>(kesto_name, Reason::read_only);
    return {std::move(place), Outcome{}};
}

struct List {
    Fd fd;
    DosTextReader reader;
    WORD count;
};

Step<List> open_list(LPBYTE list_name, const std::optional<FileFacts>& container) {
    if (list_name == nullptr) return refused<List>("", Reason::not_found);
    // A pipe or FIFO is a list too (a shell's process substitution, say).
    Fd fd(::open(list_name, O_RDONLY | O_CLOEXEC));
    const auto facts = fd ? facts_of(fd.get()) : std::nullopt;
    // The error of whichever call failed, open or fstat.
    if (!facts) return {std::nullopt, open_failure(list_name, errno)};
    if (S_ISDIR(facts->mode)) return refused<List>(list_name, Reason::not_regular);
    if (container && facts->id == container->id) return refused<List>(list_name, Reason::is_container);
    const int text = fd.get();
    List list{std::move(fd), DosTextReader(text, kShownWordLength), 0};
    const auto count = list.reader.read_count();
    if (!count) return refused<List>(list_name, Reason::no_count);
    if (*count < 0) return refused<List>(list_name, Reason::count_below);
    if (*count > static_cast<std::int64_t>(kMaxEntries)) return refused<List>(list_name, Reason::count_above);
    list.count = static_cast<WORD>(*count);
    return {std::move(list), Outcome{}};
}

// The new container: staged beside the old one, or, where nothing can be
// made in its directory, the old one written where it stands.
Step<Destination> open_destination(LPBYTE kesto_name, const Place& place) {
    const int dir = place.dir.get();
    const char* leaf = place.leaf.c_str();
    StagedFile staged = StagedFile::create(dir);
    if (staged) {
        if (place.existing && !staged.take_attributes_of(*place.existing)) return failed_write<Destination>();
        // Replacing a good container must not risk it on a power cut.
        const bool durable = place.existing.has_value();
        if (durable) drop_clean_cache(dir, leaf);
        return {Destination::staged(std::move(staged), place.leaf, place.existing, durable), Outcome{}};
    }
    if (is_resource_error(staged.error())) return failed_write<Destination>();
    if (!place.existing) return refused<Destination>(kesto_name, Reason::cannot_be_created);
    Fd in_place(::openat(dir, leaf, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    const auto facts = in_place ? facts_of(in_place.get()) : std::nullopt;
    if (!facts || facts->id != place.existing->id || ::ftruncate(in_place.get(), 0) != 0)
        return failed_write<Destination>();
    return {Destination::in_place(std::move(in_place)), Outcome{}};
}

// A listed file that has its directory entry, in 16 bytes: a list may name 65535.
struct Listed {
    ino_t inode = 0;
    Fd fd;                     // still open from the directory pass, as far as descriptors allow
    std::uint16_t device = 0;  // which of the devices seen
    bool may_have_holes = false;
};
static_assert(sizeof(Listed) <= 16);

// The listed files, held open between the passes as far as the descriptor
// budget allows: a speed-up, never a reason to drop a file.
class ListedFiles {
public:
    explicit ListedFiles(std::size_t wanted) : budget_(raise_descriptor_limit(wanted)) { files_.reserve(wanted); }

    // A listed file for the directory pass: opened and held while the budget
    // lasts, else only looked up, to be opened in the data pass.
    Opened measure(const std::string& name) {
        if (files_.size() >= budget_) return look_up_file_for_reading(AT_FDCWD, name.c_str());
        return open(name);
    }
    // Opens a listed file. When descriptors run out, the held ones are given
    // back (the data pass opens those again by name) and the open is tried
    // once more.
    Opened open(const std::string& name) {
        Opened data = open_file_for_reading(AT_FDCWD, name.c_str());
        if (data || (data.error != EMFILE && data.error != ENFILE)) return data;
        for (auto& l : files_) l.fd.reset();
        budget_ = 0;
        return open_file_for_reading(AT_FDCWD, name.c_str());
    }
    void add(Opened data) {
        data_bytes_ += data.facts.length;
        if (files_.size() >= budget_) data.fd.reset();
        auto known = std::find(devices_.begin(), devices_.end(), data.facts.id.device);
        if (known == devices_.end()) known = devices_.insert(devices_.end(), data.facts.id.device);
        const auto device = static_cast<std::uint16_t>(known - devices_.begin());
        files_.push_back(Listed{data.facts.id.inode, std::move(data.fd), device, data.facts.may_have_holes});
    }
    FileId id_of(const Listed& l) const { return FileId{devices_[l.device], l.inode}; }
    std::size_t size() const { return files_.size(); }
    std::uint64_t data_bytes() const { return data_bytes_; }
    Listed& operator[](std::size_t n) { return files_[n]; }

private:
    std::size_t budget_;
    std::vector<Listed> files_;
    std::vector<dev_t> devices_;  // at most one per file, so an index of 16 bits suffices
    std::uint64_t data_bytes_ = 0;
};

// What stops a build: a failure for want of resources, never a name passed over.
Outcome resource_failure() {
    Outcome o = Outcome::read_failure();
    o.halted = true;
    return o;
}

// Why a listed word cannot name a member, if it cannot: a longer word
// cannot be a member's name, and a cut-down copy of it would name another
// file; a NUL would cut it down too.
std::optional<Reason> unusable_word(const DosTextReader::Word& word) {
    if (word.length > kNameFieldLength) return Reason::too_long;
    if (word.holds_nul) return Reason::holds_nul;
    return std::nullopt;
}

// Why a measured file cannot be packed, if it cannot: it is the container
// (old or new), or it does not fit the 32-bit fields behind `offset`.
std::optional<Reason> unpackable_file(const FileFacts& facts, const FileId (&kesto_ids)[2], std::uint64_t offset) {
    if (facts.id == kesto_ids[0] || facts.id == kesto_ids[1]) return Reason::is_container;
    if (facts.length > kMaxFieldValue || offset + facts.length > kMaxFieldValue) return Reason::too_large;
    return std::nullopt;
}

// Directory pass: one entry per listed name that opens as a regular file
// and can be packed.
Outcome write_directory(LPBYTE list_name, List& list, int kesto, const FileId (&kesto_ids)[2], ListedFiles& listed) {
    Outcome outcome;
    BlockWriter directory(kesto, entry_position(0));
    std::uint64_t offset = 0;
    DosTextReader::Word word;
    for (WORD n = 0; n < list.count; ++n) {
        if (!list.reader.read_word(word)) {
            if (list.reader.failed()) return resource_failure();
            outcome.passed_over.push_back(Passed{list_name, Reason::list_ends, n, list.count});
            break;
        }
        const std::string shown = word.length > word.text.size() ? word.text + "..." : word.text;
        if (const auto reason = unusable_word(word)) {
            outcome.pass_over(shown, *reason);
            continue;
        }
        Opened data = listed.measure(host_name(word.text));
        if (data.error != 0 && is_resource_error(data.error)) return resource_failure();
        const auto reason = data.error != 0 ? reason_for_open_error(data.error)
                                            : unpackable_file(data.facts, kesto_ids, offset);
        if (reason) {
            outcome.pass_over(shown, *reason);
            continue;
        }
        pakfile entry;
        set_name(entry, word.text);
        entry.offset = static_cast<DWORD>(offset);
        entry.size = static_cast<DWORD>(data.facts.length);
        const EntryBytes bytes = encode_entry(entry);
        if (!directory.write(bytes.data(), bytes.size())) {
            outcome.write_failed = true;
            return outcome;
        }
        offset += data.facts.length;
        listed.add(std::move(data));
    }
    if (!directory.flush()) outcome.write_failed = true;
    return outcome;
}

// A listed file for its bytes: the one held, or the same file opened again
// (another file under the same name is not the one that was measured).
// Nothing when it is gone, which pads the member; a failure for want of
// resources stops the build.
std::pair<Fd, Outcome> source_of(Listed& l, const pakfile& entry, ListedFiles& listed) {
    if (l.fd) return {std::move(l.fd), Outcome{}};
    Opened data = listed.open(host_name(name_of(entry)));
    if (!data && is_resource_error(data.error)) return {Fd(), resource_failure()};
    Outcome outcome;
    if (data && data.facts.id != listed.id_of(l)) data.fd.reset();
    l.may_have_holes = data && data.facts.may_have_holes;
    outcome.read_failed = !data;
    return {std::move(data.fd), std::move(outcome)};
}

// The most bytes the window through which the data area is written holds.
constexpr DWORD kWindowSize = DWORD{1} << 20;

// Data pass: the members come from the directory just written, so each one
// holds exactly the bytes its entry records, whatever the files did since.
// They go through one window of the heap, obtained by the chunk rule.
Outcome write_data_area(int kesto, ListedFiles& listed, std::uint64_t data_bytes, bool write_out) {
    Outcome outcome;
    DirectoryReader directory(kesto, std::numeric_limits<std::uint64_t>::max());
    if (directory.read_header() != DirectoryReader::Header::whole || directory.count() != listed.size()) {
        outcome.write_failed = true;  // what was written is not there
        return outcome;
    }
    if (data_bytes == 0) return outcome;
    const HeapBlock window = HeapBlock::obtain(chunk_size(kWindowSize, heap::free_memory()), Fill::overwritten);
    if (!window.held()) {
        outcome.out_of_memory = true;
        return outcome;
    }
    WindowWriter data_area(kesto, window, directory.data_offset(), write_out);
    for (std::size_t n = 0; n < listed.size() && !outcome.stopped(); ++n) {
        const auto entry = directory.next();
        if (!entry) {
            outcome.write_failed = true;
            break;
        }
        auto [data, opened] = source_of(listed[n], entry->record, listed);
        outcome |= std::move(opened);
        if (!outcome.stopped()) outcome |= append_file(data.get(), listed[n].may_have_holes, data_area, entry->record.size);
    }
    if (!outcome.stopped() && !data_area.flush()) outcome.write_failed = true;
    return outcome;
}

// Header, directory and data area into `kesto`, which is empty.
Outcome write_container(LPBYTE list_name, List& list, int kesto, const FileId (&kesto_ids)[2], bool write_out) {
    ListedFiles listed(list.count);
    Outcome outcome = write_directory(list_name, list, kesto, kesto_ids, listed);
    if (outcome.stopped()) return outcome;
    // Written once the directory is known: the count says how many entries
    // there are, not how many names the list promised.
    const HeaderBytes header = encode_header(static_cast<WORD>(listed.size()));
    if (!write_at(kesto, 0, header.data(), header.size())) {
        outcome.write_failed = true;
        return outcome;
    }
    outcome |= write_data_area(kesto, listed, listed.data_bytes(), write_out);
    return outcome;
}

}  // namespace

Outcome append_file(int from, bool from_may_have_holes, WindowWriter& to, DWORD size) {
    Outcome outcome;
    outcome |= from_may_have_holes ? to.append_with_holes(from, size) : to.append(from, size);
    return outcome;
}

Outcome build_kesto(LPBYTE kesto_name, LPBYTE list_name) {
    auto [place, outcome] = locate_container(kesto_name);
    if (!place) return outcome;
    auto [list, listed] = open_list(list_name, place->existing);
    if (!list) return listed;
    auto [destination, opened] = open_destination(kesto_name, *place);
    if (!destination) return opened;

    const auto new_facts = facts_of(destination->fd());
    const FileId kesto_ids[2] = {place->existing ? place->existing->id : FileId{},
                                 new_facts ? new_facts->id : FileId{}};
    outcome = write_container(list_name, *list, destination->fd(), kesto_ids, place->existing.has_value());
    if (outcome.stopped()) {
        destination->finish(false);
        return outcome;
    }
    switch (destination->finish(true)) {
        case Destination::Finish::done: break;
        case Destination::Finish::failed: outcome.write_failed = true; break;
        case Destination::Finish::changed: outcome.pass_over(kesto_name, Reason::changed); break;
    }
    // The run ends only once the container it displaced is gone.
    wait_for_deferred_closes();
    return outcome;
}
