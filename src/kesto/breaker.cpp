#include "kesto/breaker.hpp"

#include <string>

#include "kesto/directory_reader.hpp"
#include "kesto/member_name.hpp"
#include "kesto/placing.hpp"
#include "platform/block_writer.hpp"
#include "platform/deferred_close.hpp"
#include "platform/heap.hpp"
#include "platform/names.hpp"

using namespace kesto;

namespace {

// Small members come out of a window over the container, read in large
// blocks, rather than with a read each: in a container the builder wrote
// they follow one another.
constexpr std::size_t kWindowSize = 256 * 1024;
constexpr std::size_t kSmallMember = kWindowSize / 4;

struct Source {
    const Container& kesto;
    BlockReader window;
};

// Copies a member: from the window when it is small and whole there (a
// container with holes keeps the hole-aware copy), else chunk by chunk.
Outcome copy_member(Source& source, const DirectoryReader::Entry& entry, const File& out, const HeapBlock& buffer) {
    Outcome outcome;
    const DWORD size = entry.record.size;
    if (size == 0) return outcome;
    const bool holes = source.kesto.facts.may_have_holes;
    const bool windowed = !holes && size <= kSmallMember && size <= buffer.size();
    if (const BYTE* bytes = windowed ? source.window.view(entry.start, size) : nullptr) {
        outcome.write_failed = write_at(out, 0, bytes, size) != Error::none;
        return outcome;
    }
    BlockWriter to(out, buffer, 0);
    const auto had = to.copy_from(&source.kesto.file, entry.start, holes, size, ShortRead::stop);
    outcome.write_failed = !had || to.flush() != Error::none;
    outcome.read_failed = had && *had < size;
    return outcome;
}

// The directory a member's name places it in, beneath the working directory.
Step<File> member_directory(const MemberName& name, const std::string& stored) {
    if (name.directory.empty()) return File();
    auto dir = open_directory_beneath(working_directory(), name.directory);
    if (dir) return std::move(*dir);
    if (is_resource(dir.error())) return Outcome::write_failure();
    Outcome o;
    o.pass_over(stored, Reason::no_such_directory);
    return o;
}

// Copies one member into the file its entry names.
Outcome extract_member(Source& source, const DirectoryReader::Entry& entry, HeapBlock& buffer) {
    const std::string stored = name_of(entry.record);
    const MemberName name = read_member_name(stored);
    Outcome outcome;
    if (name.verdict != NameVerdict::safe) {
        outcome.pass_over(stored, name.verdict == NameVerdict::unsafe ? Reason::unsafe_name : Reason::empty_name);
        return outcome;
    }
    auto parent = member_directory(name, stored);
    if (!parent) return parent.outcome;
    const File& dir = *parent.value ? *parent.value : working_directory();
    auto made = member_destination(dir, name.leaf, stored, ContainerIds{source.kesto.facts.id, std::nullopt});
    if (!made) return made.outcome;
    Destination& out = *made.value;

    // The block held now is given back by the resize, so it counts as free:
    // otherwise a member after a large one could get a chunk of nothing.
    const DWORD size = entry.record.size;
    const DWORD buf_size = chunk_size(size, heap::free_memory() + buffer.size());
    // An empty member's resize to 0 gives the block back, as on DOS.
    if (!buffer.resize(buf_size) || (size > 0 && !buffer.held())) {
        outcome.write_failed = true;  // a new file stays empty, an old one keeps its bytes
        out.finish(false);
        return outcome;
    }
    // Only bytes read from the container reach the member file, and a file
    // that stood there is replaced only by a whole member.
    outcome |= copy_member(source, entry, out.file(), buffer);
    outcome.read_failed |= entry.bytes_missing;
    outcome |= finished(out.finish(!outcome.read_failed && !outcome.write_failed), stored);
    return outcome;
}

}  // namespace

Outcome break_kesto(LPBYTE kesto_name) {
    // One copy buffer for the whole call, resized for every member.
    HeapBlock buffer = HeapBlock::obtain(kNameCapacity);
    auto opened = open_container(kesto_name);
    if (!opened) return opened.outcome;
    Container& kesto = **opened.value;
    Source source{kesto, BlockReader(kesto.file, 0, kWindowSize)};

    // Members are read at their own positions, so the walk never loses its
    // place whatever their order.
    Outcome outcome;
    while (const auto entry = kesto.directory.next()) outcome |= extract_member(source, *entry, buffer);
    if (kesto.directory.cut_short()) outcome.read_failed = true;
    // The run ends only once every file it displaced is gone.
    wait_for_deferred_closes();
    return outcome;
}
