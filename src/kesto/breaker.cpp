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
    Progress done;
    const ProgressSink& progress;
    NameGuess names{};
};

// Copies a member: from the window when it is small and whole there (a
// container with holes keeps the hole-aware copy), else chunk by chunk.
// The error of a write that failed.
Error copy_member(Source& source, const DirectoryReader::Entry& entry, const File& out, const HeapBlock& buffer) {
    const DWORD size = entry.record.size;
    if (size == 0) return Error::none;
    const bool holes = source.kesto.facts.may_have_holes;
    const bool windowed = !holes && size <= kSmallMember && size <= buffer.size();
    if (const BYTE* bytes = windowed ? source.window.view(entry.start, size) : nullptr)
        return write_at(out, 0, bytes, size);
    BlockWriter to(out, buffer, 0);
    if (source.progress) {
        // A large member shows its progress as it is copied.
        to.on_written = [&source](std::uint64_t bytes) {
            source.done.bytes_done += bytes;
            source.progress(source.done);
        };
    }
    const auto had = to.copy_from(&source.kesto.file, entry.start, holes, size, ShortRead::stop);
    if (!had) return had.error();
    return to.flush();
}

// What a member that could not be written whole left, said by its name: a
// file that stood there keeps its bytes; a new one holds what reached it.
Passed left_by(const std::string& stored, const Destination& out, DWORD size, Error cause) {
    if (out.replaces()) return Passed(stored, Reason::kept_old, 0, 0, {}, cause);
    const auto facts = facts_of(out.file());
    return Passed(stored, Reason::partly_written, facts ? facts->length : 0, size, {}, cause);
}

// The directory a member's name places it in, beneath the working directory.
Step<File> member_directory(const MemberName& name, const std::string& stored) {
    if (name.directory.empty()) return File();
    auto dir = open_directory_beneath(working_directory(), name.directory);
    if (dir) return std::move(*dir);
    if (is_resource(dir.error())) return passed_over(stored, dir.error(), Doing::creating);
    // A link that would lead out is no directory of this one's either.
    Outcome o;
    o.pass_over(stored, dir.error() == Error::permission ? Reason::permission_denied : Reason::no_such_directory);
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
    auto made = member_destination(dir, name.leaf, stored, ContainerIds{source.kesto.facts.id, std::nullopt}, source.names);
    if (!made) return made.outcome;
    Destination& out = *made.value;

    // The block held now is given back by the resize, so it counts as free:
    // otherwise a member after a large one could get a chunk of nothing.
    const DWORD size = entry.record.size;
    const DWORD buf_size = chunk_size(size, heap::free_memory() + buffer.size());
    // An empty member's resize to 0 gives the block back, as on DOS.
    if (!buffer.resize(buf_size) || (size > 0 && !buffer.held())) {
        outcome.write_failed = true;  // a new file stays empty, an old one keeps its bytes
        outcome.say(left_by(stored, out, size, Error::no_memory));
        outcome |= finished(out, out.finish(false), stored);
        return outcome;
    }
    // Only bytes read from the container reach the member file, and a file
    // that stood there is replaced only by a whole member.
    const Error written = copy_member(source, entry, out.file(), buffer);
    if (written != Error::none) {
        outcome.write_failed = true;
        outcome.say(left_by(stored, out, size, written));
    } else if (entry.bytes_missing) {
        outcome.read_failed = true;
        outcome.say(Passed(stored, out.replaces() ? Reason::cut_short_kept : Reason::cut_short, entry.bytes_there, size));
    }
    const bool replaces = out.replaces();
    const Error done = out.finish(!outcome.read_failed && !outcome.write_failed);
    if (done != Error::none && done != Error::changed && !outcome.write_failed) {
        outcome.write_failed = true;
        outcome.say(replaces ? Passed(stored, Reason::kept_old, 0, 0, {}, done)
                             : Passed(stored, Reason::partly_written, 0, size, {}, done));
    }
    outcome |= finished(out, done == Error::changed ? done : Error::none, stored);
    return outcome;
}

}  // namespace

Outcome break_kesto(LPBYTE kesto_name, const ProgressSink& progress) {
    // One copy buffer for the whole call, resized for every member.
    HeapBlock buffer = HeapBlock::obtain(kNameCapacity);
    auto opened = open_container(kesto_name);
    if (!opened) return opened.outcome;
    Container& kesto = **opened.value;
    const std::uint64_t data_start = kesto.directory.data_offset();
    const std::uint64_t data_bytes = kesto.facts.length > data_start ? kesto.facts.length - data_start : 0;
    Source source{kesto, BlockReader(kesto.file, 0, kWindowSize), Progress{0, kesto.directory.count(), 0, data_bytes},
                  progress};

    // Members are read at their own positions, so the walk never loses its
    // place whatever their order.
    Outcome outcome;
    std::uint64_t bytes_done = 0;
    while (const auto entry = kesto.directory.next()) {
        outcome |= extract_member(source, *entry, buffer);
        ++source.done.members_done;
        source.done.bytes_done = bytes_done += entry->bytes_there;
        if (progress) progress(source.done);
    }
    if (kesto.directory.cut_short()) {
        outcome.read_failed = true;
        outcome.say(kesto.directory.cut_line(kesto_name));
    }
    // The run ends only once every file it displaced is gone.
    wait_for_deferred_closes();
    return outcome;
}
