#include "kesto/list_writer.hpp"

#include <string>

#include "kesto/list_file.hpp"
#include "kesto/list_text.hpp"
#include "kesto/lister.hpp"
#include "kesto/placing.hpp"

namespace kesto {

namespace {

constexpr const char* kLineEnd = "\r\n";

// Whether the list's reading gives back `name` as it is: white space would
// split it, a CR would be dropped and a 0x1A would end the list.
bool listable(const std::string& name) {
    for (const char c : name)
        if (is_text_space(c) || c == ListText::kCarriageReturn || c == ListText::kEndOfText) return false;
    return true;
}

}  // namespace

Outcome write_list(LPBYTE kesto_name, LPBYTE list_name) {
    std::string names;
    unsigned count = 0;
    Outcome unlisted;
    Listing listing = list_kesto(
        kesto_name, [] {},
        [&](const ListedEntry& e) {
            // An empty name is said by the listing; none can stand in a list.
            if (e.verdict == NameVerdict::empty) return;
            if (!listable(e.name)) {
                unlisted.pass_over(e.name, Reason::not_listable);
                return;
            }
            names += e.name + kLineEnd;
            ++count;
        });
    Outcome outcome = std::move(listing.outcome);
    if (!listing.opened) return outcome;
    outcome |= std::move(unlisted);

    auto place = locate_destination(list_name);
    if (!place) return place.outcome;
    const bool replacing = place.value->file.has_value();
    if (replacing && place.value->file->id == listing.container) return Outcome::refusal(list_name, Reason::is_container);
    // A directory cut short has no whole list to give: nothing is written.
    if (!listing.whole) {
        outcome.say(Passed::because(list_name, container_left(replacing, false)));
        return outcome;
    }
    auto destination = container_destination(place.value->dir, place.value->leaf, list_name, place.value->file);
    if (!destination) return destination.outcome;
    Destination& out = *destination.value;
    const Reason left = container_left(replacing, replacing && !out.replaces());
    const std::string text = std::to_string(count) + kLineEnd + names;
    Error e = write_at(out.file(), 0, text.data(), text.size());
    if (e == Error::none) e = set_length(out.file(), text.size());
    if (e != Error::none) {
        outcome.write_failed = true;
        const Error discarded = out.finish(false);
        outcome.say(Passed::because(list_name, left, e));
        outcome |= finished(out, discarded, list_name);
        return outcome;
    }
    outcome |= put_in_place(out, list_name, left);
    return outcome;
}

}  // namespace kesto
