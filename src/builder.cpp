#include "builder.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "copy.hpp"
#include "files.hpp"
#include "heap.hpp"
#include "list_reader.hpp"
#include "staging.hpp"

using namespace kesto;

namespace {

// The most links followed from the container's name, as the kernel allows.
constexpr int kMaxLinks = 40;

// Where the container lives: the directory of the file its name leads to
// (through any links, which stay) and that file's own name there.
struct Place {
    Fd dir;
    std::string leaf;
    std::optional<FileFacts> existing;
};

std::optional<Place> locate_container(std::string name) {
    for (int i = 0; i < kMaxLinks; ++i) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
        if (n < 0) break;
        target.resize(static_cast<std::size_t>(n));
        const auto slash = name.rfind('/');
        name = target.front() == '/' || slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
    }
    const auto slash = name.rfind('/');
    Place place;
    place.leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    place.dir = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.dir || place.leaf.empty()) return std::nullopt;
    place.existing = facts_at(place.dir.get(), place.leaf.c_str());
    return place;
}

// A listed file that has its directory entry.
struct Listed {
    Fd fd;  // still open from the directory pass, as far as descriptors allow
    FileId id;
    bool may_have_holes = false;
};

// Opens a listed file. When descriptors run out, the held ones are given
// back (the data pass opens those again by name) and the open is tried once
// more: holding files open is a speed-up, never a reason to drop one.
Fd open_listed(const std::string& name, FileFacts& facts, std::vector<Listed>& listed, bool& released) {
    Fd data = open_file_for_reading(AT_FDCWD, name.c_str(), facts);
    released = !data && (errno == EMFILE || errno == ENFILE);
    if (!released) return data;
    for (auto& l : listed) l.fd.reset();
    return open_file_for_reading(AT_FDCWD, name.c_str(), facts);
}

// Directory pass: one entry per listed name that opens as a regular file
// other than the container (old or new) and fits the 32-bit fields.
// Returns false when the directory could not be written.
bool write_directory(DosTextReader& list, WORD nFiles, int kesto, const FileId (&kesto_ids)[2],
                     std::vector<Listed>& listed, Outcome& outcome) {
    std::size_t budget = raise_descriptor_limit(nFiles);
    listed.reserve(nFiles);
    BlockWriter directory(kesto, entry_position(0));
    std::uint64_t offset = 0;
    DosTextReader::Word word;
    for (WORD n = 0; n < nFiles; ++n) {
        if (!list.read_word(word)) break;  // every missing name is passed over alike
        // A longer word cannot be a member's name, and a cut-down copy of it
        // would name another file; a NUL would cut it down too.
        if (word.too_long() || word.holds_nul) continue;
        const std::string name = host_name(word.view());
        FileFacts facts;
        bool released = false;
        Fd data = open_listed(name, facts, listed, released);
        if (released) budget = 0;
        if (!data) {
            if (is_resource_error(errno)) outcome.read_failed = true;
            continue;
        }
        if (facts.id == kesto_ids[0] || facts.id == kesto_ids[1]) continue;
        if (facts.length > kMaxFieldValue || offset + facts.length > kMaxFieldValue) continue;

        pakfile entry;
        set_name(entry, word.view());
        entry.offset = static_cast<DWORD>(offset);
        entry.size = static_cast<DWORD>(facts.length);
        const EntryBytes bytes = encode_entry(entry);
        if (!directory.write(bytes.data(), bytes.size())) return false;
        offset += facts.length;
        if (listed.size() >= budget) data.reset();
        listed.push_back(Listed{std::move(data), facts.id, facts.may_have_holes});
    }
    return directory.flush();
}

// A listed file for its bytes: the one held, or the same file opened again.
Fd source_of(Listed& l, const pakfile& entry, std::vector<Listed>& listed, Outcome& outcome) {
    if (l.fd) return std::move(l.fd);
    const std::string name = host_name(name_of(entry));
    FileFacts facts;
    bool released = false;
    Fd data = open_listed(name, facts, listed, released);
    // Another file under the same name is not the one that was measured.
    if (data && facts.id != l.id) data.reset();
    l.may_have_holes = data && facts.may_have_holes;
    if (!data) outcome.read_failed = true;
    return data;
}

// A member small enough to gather with its neighbours into one write.
constexpr DWORD kGatheredMember = BlockWriter::kBlockSize / 4;

// Appends a small member through `gather`, with the same rules as
// append_file: the chunk rule decides whether a copy may run at all, and a
// file with fewer bytes than recorded is padded and reported.
Outcome append_gathered(int from, DWORD size, BlockWriter& gather) {
    Outcome outcome;
    if (size == 0) return outcome;
    if (!HeapBlock::obtain(chunk_size(size, heap::free_memory()), Fill::overwritten).held()) {
        outcome.out_of_memory = true;
        return outcome;
    }
    BYTE* room = gather.room(size);
    if (room == nullptr) {
        outcome.write_failed = true;
        return outcome;
    }
    const std::size_t got = from >= 0 ? read_at(from, 0, room, size) : 0;
    if (got < size) {
        std::memset(room + got, 0, size - got);
        outcome.read_failed = true;
    }
    gather.keep(size);
    return outcome;
}

// Data pass: the members come from the directory just written, so each one
// holds exactly the bytes its entry records, whatever the files did since.
bool write_data_area(int kesto, std::vector<Listed>& listed, Outcome& outcome) {
    const WORD entries = static_cast<WORD>(listed.size());
    const std::uint64_t data_start = data_area_position(entries);
    BlockReader directory(kesto, entry_position(0));
    BlockWriter gather(kesto, data_start);
    for (WORD n = 0; n < entries; ++n) {
        EntryBytes bytes;
        if (!directory.read_exact(bytes.data(), bytes.size())) {
            outcome.write_failed = true;  // what was written is not there
            return false;
        }
        const pakfile entry = decode_entry(bytes);
        const Fd data = source_of(listed[n], entry, listed, outcome);
        const std::uint64_t at = data_start + entry.offset;
        if (entry.size <= kGatheredMember && !listed[n].may_have_holes) {
            outcome |= append_gathered(data.get(), entry.size, gather);
        } else if (!gather.flush_and_move_to(at + entry.size)) {
            outcome.write_failed = true;
        } else {
            outcome |= append_file(data.get(), listed[n].may_have_holes, kesto, at, entry.size);
        }
        if (outcome.write_failed || outcome.out_of_memory) return false;
    }
    if (!gather.flush()) outcome.write_failed = true;
    return !outcome.write_failed;
}

// Header, directory and data area into `kesto`, which is empty.
bool write_container(DosTextReader& list, WORD nFiles, int kesto, const FileId (&kesto_ids)[2], Outcome& outcome) {
    std::vector<Listed> listed;
    if (!write_directory(list, nFiles, kesto, kesto_ids, listed, outcome)) {
        outcome.write_failed = true;
        return false;
    }
    // Written once the directory is known: the count says how many entries
    // there are, not how many names the list promised.
    const HeaderBytes header = encode_header(static_cast<WORD>(listed.size()));
    if (!write_at(kesto, 0, header.data(), header.size())) {
        outcome.write_failed = true;
        return false;
    }
    return write_data_area(kesto, listed, outcome);
}

}  // namespace

Outcome append_file(int from, bool from_may_have_holes, int to, std::uint64_t at, DWORD size) {
    Outcome outcome;
    if (size == 0) return outcome;
    const DWORD buf_size = chunk_size(size, heap::free_memory());
    const HeapBlock buffer = HeapBlock::obtain(buf_size, Fill::overwritten);
    if (!buffer.held()) {
        outcome.out_of_memory = true;
        return outcome;
    }
    const CopyResult copy = copy_range(from, 0, from_may_have_holes, to, at, size, ShortRead::pad_with_nuls, buffer);
    outcome.read_failed = copy.short_read;
    outcome.write_failed = copy.write_failed;
    return outcome;
}

Outcome build_kesto(LPBYTE kesto_name, LPBYTE list_name) {
    Outcome outcome;
    auto place = locate_container(kesto_name);
    // A container that cannot be written is passed over, as a name that cannot be opened.
    if (!place) return outcome;
    const auto& existing = place->existing;
    const int dir = place->dir.get();
    const char* leaf = place->leaf.c_str();
    if (existing && (!existing->regular || ::faccessat(dir, leaf, W_OK, AT_EACCESS) != 0)) return outcome;

    const File list = list_name != nullptr ? open_text_for_reading(list_name) : nullptr;
    std::optional<WORD> nFiles;
    DosTextReader reader(list.get());
    // A list that is the container is no list.
    const auto list_facts = list ? facts_of(::fileno(list.get())) : std::nullopt;
    if (list_facts && !(existing && list_facts->id == existing->id)) nFiles = reader.read_count();
    if (!nFiles) {
        // No usable list: an existing container stays as it was, a missing one is made empty.
        if (!existing) {
            const Fd made(::openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!made && is_resource_error(errno)) outcome.write_failed = true;
        }
        return outcome;
    }

    StagedFile staged = StagedFile::create(dir);
    Fd in_place;
    if (!staged) {
        if (is_resource_error(errno)) {
            outcome.write_failed = true;
            return outcome;
        }
        // Nothing can be made beside it: the container is written where it stands.
        if (existing) in_place = Fd(::openat(dir, leaf, O_RDWR | O_CLOEXEC));
        if (!in_place || ::ftruncate(in_place.get(), 0) != 0) {
            if (in_place || is_resource_error(errno)) outcome.write_failed = true;
            return outcome;
        }
    }
    const int kesto = staged ? staged.fd() : in_place.get();
    const auto new_facts = facts_of(kesto);
    const FileId kesto_ids[2] = {existing ? existing->id : FileId{}, new_facts ? new_facts->id : FileId{}};
    if (!write_container(reader, *nFiles, kesto, kesto_ids, outcome)) return outcome;

    if (staged) {
        if (existing) staged.take_attributes_of(*existing);
        if (!staged.commit(leaf)) outcome.write_failed = true;
    } else if (!in_place.close()) {
        outcome.write_failed = true;
    }
    return outcome;
}
