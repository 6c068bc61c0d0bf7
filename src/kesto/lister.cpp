#include "kesto/lister.hpp"

#include "kesto/directory_reader.hpp"

namespace kesto {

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
    listing.entries = directory.entries_read();
    return listing;
}

}  // namespace kesto
