#include "kesto/passes.hpp"

#include <limits>

#include "kesto/directory_reader.hpp"
#include "kesto/member_name.hpp"

namespace kesto {

namespace {

// The most bytes the buffer through which the container is written holds.
constexpr DWORD kWindowSize = DWORD{1} << 20;
// How far the names after the count are counted: a list that never ends
// (`yes` into a pipe) must not keep the build from ending.
constexpr std::uint64_t kNamesAfterCounted = kMaxEntries;
constexpr std::uint64_t kBytesAfterRead = std::uint64_t{1} << 20;

// What stops a build: a failure for want of resources, never a name passed over.
Outcome resource_failure(const std::string& name, Error error) {
    Outcome o = Outcome::read_failure();
    o.say(Passed::because(name, Reason::cannot_be_opened, error));
    return o;
}

// What stops a build: a listed file whose bytes could not be read.
Outcome unreadable(const std::string& name, Error error) {
    Outcome o = Outcome::read_failure();
    o.say(Passed::because(name, Reason::cannot_be_read, error));
    return o;
}

// What stops a build: a listed file that is not what the directory pass measured.
Outcome changed_while_packed(const std::string& name) {
    Outcome o;
    o.build_stopped = true;
    o.pass_over(name, Reason::changed_while_packed);
    return o;
}

Outcome write_failure(Error error) {
    Outcome o = Outcome::write_failure();
    o.cause = error;
    return o;
}

// Why a listed word cannot name a member, if it cannot: a longer word
// cannot be a member's name, and a cut-down copy of it would name another
// file; a NUL would cut it down too.
std::optional<Reason> unusable_word(const ListReader::Word& word) {
    if (word.length > kNameFieldLength) return Reason::too_long;
    if (word.holds_nul) return Reason::holds_nul;
    return std::nullopt;
}

// Why a measured file cannot be packed, if it cannot: it is the container
// (old or new), or it does not fit the 32-bit fields behind `offset`.
std::optional<Reason> unpackable_file(const FileFacts& facts, const ContainerIds& container, std::uint64_t offset) {
    if (container.holds(facts.id)) return Reason::is_container;
    if (facts.length > kMaxFieldValue || offset + facts.length > kMaxFieldValue) return Reason::too_large;
    return std::nullopt;
}

// Directory pass: one entry per listed name that opens as a regular file
// and can be packed.
Outcome write_directory(LPBYTE list_name, List& list, BlockWriter& directory, const ContainerIds& container,
                        ListedFiles& listed) {
    Outcome outcome;
    std::uint64_t offset = 0;
    ListReader::Word word;
    bool ended = false;
    for (WORD n = 0; n < list.count && !ended; ++n) {
        if (!list.reader.read_word(word)) {
            ended = true;
            if (list.reader.failed()) return resource_failure(list_name, Error::io);
            outcome.say(Passed::list_ends(list_name, n, list.count));
            break;
        }
        const bool longer = word.length > word.text.size();
        if (word.unstorable) {
            outcome.pass_over(listed_word(word.written, longer), Reason::unstorable);
            continue;
        }
        const std::string shown = listed_word(word.text, longer);
        if (const auto reason = unusable_word(word)) {
            outcome.pass_over(shown, *reason);
            continue;
        }
        const std::string path = list.path_of(word.text);
        auto data = listed.measure(path);
        if (!data && is_resource(data.error())) return resource_failure(shown, data.error());
        auto reason = !data ? reason_for(data.error(), Doing::reading) : unpackable_file(data->facts, container, offset);
        if (reason == Reason::not_found && directory_part_missing(path)) reason = Reason::no_such_directory;
        if (reason) {
            outcome.pass_over(shown, *reason);
            continue;
        }
        pakfile entry;
        set_name(entry, word.text);
        entry.offset = static_cast<DWORD>(offset);
        entry.size = static_cast<DWORD>(data->facts.length);
        const EntryBytes bytes = encode_entry(entry);
        if (const Error e = directory.write(bytes.data(), bytes.size()); e != Error::none) {
            outcome |= write_failure(e);
            return outcome;
        }
        offset += data->facts.length;
        listed.add(std::move(*data));
        // The format holds any name; said now where a break will refuse it or write it elsewhere.
        if (const MemberName name = read_member_name(word.text); name.verdict != NameVerdict::safe) {
            outcome.say(Passed::packed_noted(shown, refusal_of(name.verdict)));
        } else if (name.removed != Removed::nothing) {
            outcome.say(Passed::packed_noted(shown, removal_of(name.removed), name.path));
        }
    }
    if (!ended) {
        // The count governs what is packed; names behind it are said, not packed.
        list.reader.stop_after(kBytesAfterRead);
        std::uint64_t after = 0;
        while (after <= kNamesAfterCounted && list.reader.read_word(word)) ++after;
        if (list.reader.failed()) return resource_failure(list_name, Error::io);
        if (after > kNamesAfterCounted) {
            outcome.say(Passed::many_after(list_name, kNamesAfterCounted, list.count));
        } else if (list.reader.stopped()) {
            outcome.say(Passed::much_after(list_name, kBytesAfterRead, list.count));
        } else if (after > 0) {
            outcome.say(Passed::names_after(list_name, after, list.count));
        }
    }
    if (const Error e = directory.flush(); e != Error::none) outcome |= write_failure(e);
    return outcome;
}

// Data pass: each member gets exactly the bytes its entry records. A file
// that is not what the directory pass measured (gone, another in its
// place, grown, shrunk or rewritten) stops the build: its member would not be it.
Outcome write_data_area(const File& kesto, ListedFiles& listed, const List& list, const HeapBlock& window,
                        bool write_out, const ProgressSink& progress) {
    Outcome outcome;
    DirectoryReader directory(kesto, std::numeric_limits<std::uint64_t>::max());
    if (directory.read_header() != DirectoryReader::Header::whole || directory.count() != listed.size())
        return write_failure(Error::changed);  // what was written is not there
    if (listed.data_bytes() == 0) return outcome;
    BlockWriter data_area(kesto, window.bytes(), directory.data_offset(), write_out);
    Progress done{0, listed.size(), 0, listed.data_bytes()};
    if (progress) {
        data_area.on_written = [&](std::uint64_t bytes) {
            done.bytes_done += bytes;
            progress(done);
        };
    }
    for (std::size_t n = 0; n < listed.size(); ++n, ++done.members_done) {
        const auto entry = directory.next();
        if (!entry || entry->record.size != listed.size_of(n)) return write_failure(Error::changed);
        const std::string stored = name_of(entry->record);
        auto source = listed.take(n, list.path_of(stored));
        if (!source) return is_resource(source.error()) ? resource_failure(stored, source.error()) : changed_while_packed(stored);
        Beyond beyond = Beyond::unknown;
        // A file that ends early stops the build: nothing is padded, and in
        // place no byte of the old container is written over for it.
        const auto had = data_area.copy_from(&source->file, 0, source->may_have_holes, entry->record.size,
                                             ShortRead::stop, &beyond);
        if (!had) return write_failure(had.error());
        if (data_area.read_error() != Error::none) return unreadable(stored, data_area.read_error());
        // Grown since it was measured: what was packed is not the whole file.
        if (*had < entry->record.size || beyond == Beyond::more) return changed_while_packed(stored);
        // Rewritten at its length while it was measured or copied: the
        // member may hold some bytes of each version. Its length and times
        // now must be those it had when measured, as archivers check.
        const auto now = facts_of(source->file);
        if (!now || !listed.unchanged(n, *now)) return changed_while_packed(stored);
    }
    if (const Error e = data_area.flush(); e != Error::none) return write_failure(e);
    return outcome;
}

}  // namespace

Outcome append_file(const File* from, bool from_may_have_holes, BlockWriter& to, DWORD size) {
    Outcome outcome;
    const auto had = to.copy_from(from, 0, from_may_have_holes, size, ShortRead::pad_with_nuls);
    if (!had) {
        outcome.write_failed = true;
    } else if (*had < size || to.read_error() != Error::none) {
        outcome.read_failed = true;
    }
    return outcome;
}

Outcome write_container(LPBYTE list_name, List& list, const File& kesto, const ContainerIds& container, Writing how,
                        ListedFiles& listed, const ProgressSink& progress) {
    // One buffer for the whole container, obtained by the chunk rule.
    const HeapBlock window = HeapBlock::obtain(chunk_size(kWindowSize, heap::free_memory()));
    if (!window.held()) {
        Outcome o;
        o.out_of_memory = true;
        return o;
    }
    BlockWriter directory(kesto, window.bytes(), entry_position(0));
    Outcome outcome = write_directory(list_name, list, directory, container, listed);
    if (outcome.stopped()) return outcome;
    // Written once the directory is known: the count says how many entries
    // there are, not how many names the list promised.
    const HeaderBytes header = encode_header(static_cast<WORD>(listed.size()));
    if (const Error e = write_at(kesto, 0, header.data(), header.size()); e != Error::none) {
        outcome |= write_failure(e);
        return outcome;
    }
    outcome |= write_data_area(kesto, listed, list, window, how.write_out, progress);
    // What is left of the old container behind the new one goes.
    if (!outcome.stopped() && how.over_old) {
        const std::uint64_t end = data_area_position(static_cast<WORD>(listed.size())) + listed.data_bytes();
        if (const Error e = set_length(kesto, end); e != Error::none) outcome |= write_failure(e);
    }
    return outcome;
}

}  // namespace kesto
