// A file that takes a name only once it is whole: the one way the tool puts
// a file in place.
#pragma once

#include <optional>
#include <string>

#include "platform/file.hpp"
#include "platform/new_file.hpp"
#include "platform/staging.hpp"

namespace kesto {

class Destination {
public:
    // A file just created at a free name, written where it stands; until
    // its finish the cleanup signals remove it.
    static Destination fresh(NewFile file);
    // A staged file that takes `name` in its directory once whole, replacing
    // only `expected` (what was checked to stand there; nothing when the
    // name was free). `durable` forces it and the directory to disk.
    static Destination staged(StagedFile file, std::string name, std::optional<FileFacts> expected, bool durable);
    // An existing file written where it stands: a failure leaves it incomplete.
    static Destination in_place(File file);

    Destination() = default;
    const File& file() const {
        if (staged_.file()) return staged_.file();
        return new_.file() ? new_.file() : direct_;
    }
    // Whether a file that stood at the name is to be replaced: a failure then keeps it.
    bool replaces() const { return staged_.file() && expected_.has_value(); }
    // After a lost race: the hidden name that now holds what stood at the name.
    const std::string& displaced_to() const { return staged_.displaced_to(); }
    // After a failure: the hidden name of the unfinished file, when it could not be removed.
    const std::string& left_behind() const { return staged_.left_behind(); }
    // After a finish that failed: whether the file took its place all the same.
    bool placed() const { return staged_.placed(); }
    // Why a replacing file could not have the old file's group (it then has no group bits).
    Error group_refused() const { return staged_.group_refused(); }
    bool set_uid_dropped() const { return staged_.set_uid_dropped(); }
    // Why an extended attribute of the replaced file did not pass to the new one.
    Error attributes_refused() const { return staged_.attributes_refused(); }

    // Whole, the file takes its place. Not whole, a staged file is removed
    // and the name keeps what it held; a file written where it stands keeps
    // what reached it. Error::changed: the name no longer held what was
    // checked, and nothing was replaced.
    Error finish(bool whole);
    // The file made is not to take the name after all (its directory is no
    // longer where it was): a new or staged file is removed, whatever it holds.
    void discard();

private:
    File direct_;
    NewFile new_;
    StagedFile staged_;
    std::string name_;
    std::optional<FileFacts> expected_;
    bool durable_ = false;
};

}  // namespace kesto
