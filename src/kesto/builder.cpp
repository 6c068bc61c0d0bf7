#include "kesto/builder.hpp"

#include "kesto/passes.hpp"
#include "kesto/placing.hpp"
#include "platform/names.hpp"

using namespace kesto;

namespace {

// How much of a listed word is kept to name it in a message.
constexpr std::size_t kShownWordLength = 64;

Step<std::unique_ptr<List>> open_list(LPBYTE list_name, const ContainerIds& container) {
    if (list_name == nullptr) return Outcome::refusal("", Reason::not_found);
    // A pipe or FIFO is a list too (a shell's process substitution, say):
    // opened as any file, and waited for.
    auto opened = open_stream_for_reading(list_name);
    if (!opened) {
        if (reason_for(opened.error(), Doing::reading) == Reason::not_found && directory_part_missing(list_name))
            return Outcome::refusal(list_name, Reason::no_such_directory);
        return refused(list_name, opened.error(), Doing::reading);
    }
    if (opened->facts.kind != Kind::regular && opened->facts.kind != Kind::fifo)
        return Outcome::refusal(list_name, Reason::not_regular);
    if (container.holds(opened->facts.id)) return Outcome::refusal(list_name, Reason::is_container);
    auto list = std::make_unique<List>(std::move(opened->file), kShownWordLength);
    const auto count = list->reader.read_count();
    if (!count) return Outcome::refusal(list_name, Reason::no_count);
    if (*count < 0) return Outcome::refusal(list_name, Reason::count_below);
    if (*count > static_cast<std::int64_t>(kMaxEntries)) return Outcome::refusal(list_name, Reason::count_above);
    list->count = static_cast<WORD>(*count);
    return Step<std::unique_ptr<List>>(std::move(list));
}

}  // namespace

Outcome build_kesto(LPBYTE kesto_name, LPBYTE list_name, const ProgressSink& progress) {
    auto place = locate_destination(kesto_name);
    if (!place) return place.outcome;
    ContainerIds container;
    if (place.value->file) container.old = place.value->file->id;
    auto list = open_list(list_name, container);
    if (!list) return list.outcome;
    auto destination = container_destination(place.value->dir, place.value->leaf, kesto_name, place.value->file);
    if (!destination) return destination.outcome;

    Destination& out = *destination.value;
    if (const auto made = facts_of(out.file())) container.made = made->id;
    const bool replacing = place.value->file.has_value();
    const bool in_place = replacing && !out.replaces();
    // What a failure leaves of the container, said by its name.
    const Reason left = container_left(replacing, in_place);
    // Written where it stands, the old container is written over and cut
    // only at the end: until the first block goes out (once the list is
    // read) it is whole.
    const Writing how{replacing, in_place};
    // As 512 MiB written into fresh pages took 1.2 s more in a virtual machine.
    if (out.replaces()) forget_replaced(place.value->dir, place.value->leaf.c_str(), place.value->file->id);
    // Kept until the container is finished: it may hold a descriptor of the
    // container written in place, whose closing would drop the lock.
    ListedFiles listed((*list.value)->count, container, in_place);
    Outcome outcome = write_container(list_name, **list.value, out.file(), container, how, listed, progress);
    if (outcome.stopped()) {
        const Error discarded = out.finish(false);
        if (!outcome.out_of_memory) outcome.say(Passed::because(kesto_name, left, outcome.cause));
        outcome |= finished(out, discarded, kesto_name);
        return outcome;
    }
    outcome |= put_in_place(out, kesto_name, left);
    return outcome;
}
