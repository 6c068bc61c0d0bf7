#include "kesto/breaker.hpp"

#include <string>

#include "kesto/directory_reader.hpp"
#include "kesto/heap.hpp"
#include "kesto/member_name.hpp"
#include "kesto/placing.hpp"
#include "platform/block_writer.hpp"
#include "platform/names.hpp"
#include "platform/staging.hpp"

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

// What a member's copy met: the error of a write that failed (or of the
// memory it had none of), the error of a read of the container that
// failed, and how many of the member's bytes were read: fewer than its
// size, however the reads ended, is a member cut short.
struct Copied {
    Error written = Error::none;
    Error read_error = Error::none;
    std::uint64_t read = 0;
};

// Copies a member's bytes from the container through `to`, then writes out
// what `to` still holds.
Copied copy_through(BlockWriter& to, const File& container, const DirectoryReader::Entry& entry, bool holes) {
    const auto had = to.copy_from(&container, entry.start, holes, entry.record.size, ShortRead::stop);
    if (!had) return {had.error()};
    return {to.flush(), to.read_error(), *had};
}

// Copies a member: from the window when it is small and whole there (a
// container with holes keeps the hole-aware copy), else chunk by chunk.
Copied copy_member(Source& source, const DirectoryReader::Entry& entry, const File& out, const HeapBlock& buffer) {
    const DWORD size = entry.record.size;
    if (size == 0) return {};
    const bool holes = source.kesto.facts.may_have_holes;
    const bool windowed = !holes && size <= kSmallMember && size <= buffer.size();
    if (const BYTE* bytes = windowed ? source.window.view(entry.start, size) : nullptr)
        return {write_at(out, 0, bytes, size), Error::none, size};
    BlockWriter to(out, buffer.bytes(), 0);
    if (source.progress) {
        // A large member shows its progress as it is copied.
        to.on_written = [&source](std::uint64_t bytes) {
            source.done.bytes_done += bytes;
            source.progress(source.done);
        };
    }
    return copy_through(to, source.kesto.file, entry, holes);
}

// What a member that could not be written whole left, said by its name: a
// file that stood there keeps its bytes; a new one holds what reached it.
Passed left_by(const std::string& stored, const Destination& out, DWORD size, Error cause) {
    if (out.replaces()) return Passed::because(stored, Reason::kept_old, cause);
    const auto facts = facts_of(out.file());
    return Passed::partly_written(stored, facts ? facts->length : 0, size, cause);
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

// Whether `dir`, opened as `path` beneath the working directory, is still
// the directory found there: one moved out meanwhile (or swapped for
// another) is no place for a member. Error::changed when it is not.
Error still_beneath(const File& dir, const std::string& path) {
    const auto again = open_directory_beneath(working_directory(), path);
    if (!again) return is_resource(again.error()) ? again.error() : Error::changed;
    const auto was = facts_of(dir);
    if (!was) return was.error();
    const auto now = facts_of(*again);
    if (!now) return now.error();
    return was->id == now->id ? Error::none : Error::changed;
}

// What a member's copy left, said by its name, and its file finished.
Outcome finish_member(const std::string& stored, const DirectoryReader::Entry& entry, Destination& out,
                      const Copied& copied) {
    Outcome outcome;
    const DWORD size = entry.record.size;
    // Only bytes read from the container reach the member file, and a file
    // that stood there is replaced only by a whole member.
    if (copied.written != Error::none) {
        outcome.write_failed = true;  // a new file holds what reached it, an old one keeps its bytes
        outcome.say(left_by(stored, out, size, copied.written));
    } else if (copied.read_error != Error::none || copied.read < size) {
        // Cut short where the reads stopped: a read that failed, or a
        // container that ends early, also one cut or shrunk since it was opened.
        outcome.read_failed = true;
        const auto cut = out.replaces() ? Passed::cut_short_kept : Passed::cut_short;
        outcome.say(cut(stored, copied.read, size, copied.read_error));
    }
    const bool replaces = out.replaces();
    const Error done = out.finish(!outcome.read_failed && !outcome.write_failed);
    if (done != Error::none && done != Error::changed && !outcome.write_failed) {
        // A new file keeps every byte read, all written before its close
        // failed: how many of them the system kept, it did not say.
        outcome.write_failed = true;
        outcome.say(replaces ? Passed::because(stored, Reason::kept_old, done)
                             : Passed::partly_written(stored, copied.read, size, done));
    }
    outcome |= finished(out, done == Error::changed ? done : Error::none, stored);
    return outcome;
}

// The member's copy buffer by the chunk rule, as on DOS, where each member
// had the heap to itself: the block the last one held counts as free. A
// block of that size already held is kept (no allocation per member).
bool take_buffer(HeapBlock& buffer, DWORD size) {
    const DWORD chunk = chunk_size(size, heap::free_memory() + buffer.size());
    if (chunk == buffer.size() && (buffer.held() || size == 0)) return true;
    buffer.release();
    // An empty member's block is 0 bytes: the block is given back, as on DOS.
    return size == 0 || (chunk > 0 && buffer.resize(chunk, HeapBlock::Fill::any));
}

// One member: its name checked, its file made beneath the working
// directory, its bytes copied, the file finished and what it met said.
Outcome break_member(Source& source, const DirectoryReader::Entry& entry, HeapBlock& buffer, const ContainerIds& ids) {
    const std::string stored = name_of(entry.record);
    const MemberName name = read_member_name(stored);
    if (name.verdict != NameVerdict::safe) {
        Outcome o;
        o.pass_over(stored, refusal_of(name.verdict));
        return o;
    }
    auto parent = member_directory(name, stored);
    if (!parent) return std::move(parent.outcome);
    const File& dir = *parent.value ? *parent.value : working_directory();
    auto made = member_destination(dir, name.leaf, stored, ids, source.names);
    if (!made) return std::move(made.outcome);
    Destination& out = *made.value;
    const DWORD size = entry.record.size;
    const Copied copied = take_buffer(buffer, size) ? copy_member(source, entry, out.file(), buffer)
                                                    : Copied{Error::no_memory};
    // The name's notes, said once its file is made.
    Outcome outcome = notes_of(stored, name);
    // Checked before the file takes (or keeps) its name, the last moment it can be.
    if (!name.directory.empty()) {
        if (const Error e = still_beneath(dir, name.directory); e != Error::none) {
            out.discard();
            if (e == Error::changed) outcome.pass_over(stored, Reason::changed);
            else outcome |= passed_over(stored, e, Doing::creating);
            return outcome;
        }
    }
    outcome |= finish_member(stored, entry, out, copied);
    return outcome;
}

}  // namespace

Outcome break_kesto(LPBYTE kesto_name, const ProgressSink& progress) {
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
    const ContainerIds ids{kesto.facts.id, std::nullopt};
    HeapBlock buffer;
    std::uint64_t bytes_done = 0;
    while (const auto entry = kesto.directory.next()) {
        outcome |= break_member(source, *entry, buffer, ids);
        ++source.done.members_done;
        bytes_done += entry->bytes_there;
        source.done.bytes_done = bytes_done;
        if (progress) progress(source.done);
    }
    if (kesto.directory.cut_short()) {
        outcome.read_failed = true;
        outcome.say(kesto.directory.cut_line(kesto_name));
    }
    outcome |= leftovers_said();
    return outcome;
}
