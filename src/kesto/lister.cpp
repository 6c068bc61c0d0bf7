#include "kesto/lister.hpp"

#include "kesto/directory_reader.hpp"

namespace kesto {

namespace {

// The members a container cut since it was opened (from `was` to `now`
// bytes) no longer holds whole, said as a break would meet them; those cut
// short already at the open were said.
void say_cut_since(LPBYTE name, const Container& container, std::uint64_t was, std::uint64_t now, Outcome& outcome) {
    DirectoryReader again(container.file, now);
    if (again.read_header() != DirectoryReader::Header::whole) return;  // its own line is said as it was read
    while (const auto entry = again.next()) {
        const bool whole_at_open = entry->start + entry->record.size <= was;
        if (entry->bytes_missing && whole_at_open && read_member_name(name_of(entry->record)).verdict == NameVerdict::safe) {
            outcome.read_failed = true;
            outcome.say(Passed::cut_short(name_of(entry->record), entry->bytes_there, entry->record.size));
        }
    }
    if (again.cut_short()) {
        outcome.read_failed = true;
        outcome.say(again.cut_line(name));
    }
}

}  // namespace

Listing list_kesto(LPBYTE kesto_name, const std::function<void()>& opened,
                   const std::function<void(const ListedEntry&)>& row) {
    Listing listing;
    auto container = open_container(kesto_name);
    if (!container) {
        listing.outcome = std::move(container.outcome);
        return listing;
    }
    DirectoryReader& directory = (*container.value)->directory;
    listing.opened = true;
    listing.container = (*container.value)->facts.id;
    opened();
    Outcome& outcome = listing.outcome;
    while (const auto entry = directory.next()) {
        const MemberName name = read_member_name(name_of(entry->record));
        ListedEntry shown{name_of(entry->record), entry->record.size, entry->record.offset, name.verdict,
                          entry->bytes_missing, name.removed != Removed::nothing ? name.path : std::string()};
        // The verdicts a break acts on: a name passed over is never read.
        if (shown.verdict != NameVerdict::safe) {
            outcome.pass_over(shown.name, refusal_of(shown.verdict));
        } else {
            outcome |= notes_of(shown.name, name);
        }
        if (shown.verdict == NameVerdict::safe && shown.bytes_missing) {
            outcome.read_failed = true;
            outcome.say(Passed::cut_short(shown.name, entry->bytes_there, shown.size));
        }
        listing.bytes += shown.size;
        row(shown);
    }
    if (directory.cut_short()) {
        outcome.read_failed = true;
        outcome.say(directory.cut_line(kesto_name));
    }
    listing.whole = !directory.cut_short();
    // Rows are said from the length at the open: a container cut since is
    // said too, so that no listing shows whole what a break would find cut.
    const std::uint64_t was = (*container.value)->facts.length;
    if (const auto now = facts_of((*container.value)->file); now && now->length < was)
        say_cut_since(kesto_name, **container.value, was, now->length, outcome);
    listing.entries = directory.entries_read();
    return listing;
}

}  // namespace kesto
