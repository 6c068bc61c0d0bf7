#include "kesto/placing.hpp"

#include "platform/advice.hpp"
#include "platform/lock.hpp"
#include "platform/names.hpp"

namespace kesto {

namespace {

// A staged file in `dir`, to replace `there` (when a regular file stands
// there, with its permissions and owners).
struct Staging {
    Result<StagedFile> file;
    Error attributes = Error::none;  // why the old file's permissions could not be given
};
Staging stage_beside(const File& dir, const std::optional<FileFacts>& there, StagedFile::Start start) {
    const bool replaces = there && there->regular();
    Staging s{replaces ? StagedFile::create_replacing(dir, *there, start) : StagedFile::create(dir)};
    if (s.file && replaces) s.attributes = s.file->take_attributes_of(*there);
    return s;
}

// An old file no longer than the window a break reads small members
// through has too few pages to pay for the four calls that give them back.
constexpr std::uint64_t kFewCachedBytes = 256 * 1024;

}  // namespace

void forget_replaced(const File& dir, const char* name, const FileId& id) {
    if (const auto old = open_for_reading(dir, name); old && old->facts.id == id) forget_cached(old->file);
}

Reason unwritable(const FileFacts& facts, Error error) {
    constexpr std::uint32_t kAnyWrite = 0222;
    if (error == Error::changed) return Reason::changed;
    return error == Error::read_only || (facts.permissions & kAnyWrite) == 0 ? Reason::read_only
                                                                             : Reason::permission_denied;
}

Step<Destination> member_destination(const File& dir, const std::string& leaf, const std::string& stored,
                                     const ContainerIds& container, NameGuess& guess) {
    const char* name = leaf.c_str();
    auto there = guess.taken ? look_up(dir, name) : Result<FileFacts>(Error::not_found);
    if (!there && there.error() == Error::not_found) {
        auto fresh = NewFile::create(dir, name);
        guess.taken = !fresh && fresh.error() == Error::exists;
        if (fresh) return Destination::fresh(std::move(*fresh));
        if (!guess.taken) return passed_over(stored, fresh.error(), Doing::creating);
        there = look_up(dir, name);
    }
    if (!there) return passed_over(stored, there.error(), Doing::creating);
    guess.taken = true;
    Outcome refusal;
    // A link is replaced, never followed.
    if (!there->link() && !there->regular()) {
        refusal.pass_over(stored, Reason::not_regular);
        return refusal;
    }
    if (container.holds(there->id)) {
        refusal.pass_over(stored, Reason::is_container);
        return refusal;
    }
    if (!there->link()) {
        if (const Error e = may_write(dir, name, *there); e != Error::none) {
            refusal.pass_over(stored, unwritable(*there, e));
            return refusal;
        }
    }
    if (there->regular() && there->length > kFewCachedBytes) forget_replaced(dir, name, there->id);
    Staging staged = stage_beside(dir, *there, StagedFile::Start::hidden);
    if (!staged.file) return passed_over(stored, staged.file.error(), Doing::creating);
    if (staged.attributes != Error::none) {
        refusal.pass_over(stored, Reason::cannot_be_created);
        return refusal;
    }
    return Destination::staged(std::move(*staged.file), leaf, *there, false);
}

Step<Destination> container_destination(const File& dir, const std::string& leaf, LPBYTE kesto_name,
                                        const std::optional<FileFacts>& existing) {
    // Unnamed while it is written: a run killed meanwhile leaves nothing beside the old one.
    Staging staged = stage_beside(dir, existing, StagedFile::Start::unnamed);
    const auto failure = [&](Error e) {
        Outcome o = Outcome::write_failure();
        o.say(Passed::because(kesto_name, container_left(existing.has_value(), false), e));
        return o;
    };
    if (staged.file) {
        // A replace that cannot keep the old permissions replaces nothing.
        if (staged.attributes != Error::none) return failure(staged.attributes);
        // Replacing a good container must not risk it on a power cut.
        const bool durable = existing.has_value();
        return Destination::staged(std::move(*staged.file), leaf, existing, durable);
    }
    if (is_resource(staged.file.error())) return failure(staged.file.error());
    if (!existing) return refused(kesto_name, staged.file.error(), Doing::creating);
    // Written where it stands, one build at a time: a second waits for the
    // lock, and no old byte is written over before it is held.
    auto in_place = open_in_place(dir, leaf.c_str(), existing->id);
    if (!in_place) return refused(kesto_name, in_place.error(), Doing::creating);
    if (const Error e = lock_for_update(*in_place); e != Error::none)
        return e == Error::in_use ? Outcome::refusal(kesto_name, Reason::in_use) : refused(kesto_name, e, Doing::creating);
    // The lock may have been waited for: the name must still hold the file found.
    const auto named = look_up(dir, leaf.c_str());
    if (!named || named->id != existing->id) return Outcome::refusal(kesto_name, Reason::changed);
    return Destination::in_place(std::move(*in_place));
}

Step<Location> locate_destination(LPBYTE name) {
    auto found = locate_file(name);
    if (!found) return refused(name, found.error(), Doing::creating);
    if (found->file)
        if (const Error e = may_write(found->dir, found->leaf.c_str(), *found->file); e != Error::none)
            return Outcome::refusal(name, unwritable(*found->file, e));
    return std::move(*found);
}

Outcome put_in_place(Destination& out, const std::string& name, Reason left) {
    Outcome outcome;
    const Error done = out.finish(true);
    if (done != Error::none && done != Error::changed) {
        outcome.write_failed = true;
        // The new file may stand at the name all the same, and the old one be gone.
        outcome.say(Passed::because(name, out.placed() ? Reason::not_forced : left, done));
    }
    outcome |= finished(out, done == Error::changed ? done : Error::none, name);
    // Another process changed the name: the file did not take it.
    if (done == Error::changed) outcome.build_stopped = true;
    outcome |= leftovers_said();
    return outcome;
}

Reason container_left(bool replacing, bool in_place) {
    if (!replacing) return Reason::not_written;
    return in_place ? Reason::left_incomplete : Reason::kept_old;
}

Outcome finished(const Destination& out, Error error, const std::string& name) {
    Outcome o;
    if (error == Error::changed && !out.displaced_to().empty()) {
        o.say(Passed::displaced(name, out.displaced_to()));
    } else if (error == Error::changed) {
        o.pass_over(name, Reason::changed);
    } else if (error != Error::none) {
        o.write_failed = true;
    }
    // The file stands, done as asked, but its group is the process's: said.
    if (out.placed() && out.group_refused() != Error::none)
        o.say(Passed::because(name, Reason::group_not_kept, out.group_refused()));
    if (out.placed() && out.set_uid_dropped()) o.say(Passed::because(name, Reason::set_uid_not_kept, Error::none));
    if (out.placed() && out.attributes_refused() != Error::none)
        o.say(Passed::because(name, Reason::attributes_not_kept, out.attributes_refused()));
    if (!out.left_behind().empty()) {
        o.write_failed = true;
        o.say(Passed::left_behind(name, out.left_behind()));
    }
    return o;
}

Outcome leftovers_said() {
    Outcome o;
    for (const Leftover& l : take_leftovers()) {
        o.write_failed = true;
        // One kept for want of memory has no name to say: the failure alone is said.
        if (!l.name.empty()) o.say(Passed::because(l.name, Reason::not_removed, l.cause));
    }
    return o;
}

}  // namespace kesto
