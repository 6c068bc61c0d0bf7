// A file that takes a name only once it is whole: the one way the tool puts
// a file in place.
#pragma once

#include <optional>
#include <string>

#include "platform/fd.hpp"
#include "platform/staging.hpp"

namespace kesto {

class Destination {
public:
    // A file just created at a free name, written where it stands.
    static Destination fresh(Fd fd);
    // A staged file that takes `name` in `dir` once whole, replacing only
    // `expected` (what was checked to stand there; nothing when the name was
    // free). `durable` forces it and the directory to disk.
    static Destination staged(StagedFile file, std::string name, std::optional<FileFacts> expected, bool durable);
    // An existing file emptied and written where it stands: a failure leaves it short.
    static Destination in_place(Fd fd);

    Destination() = default;
    int fd() const { return staged_ ? staged_.fd() : direct_.get(); }

    enum class Finish {
        done,
        failed,   // closing or naming the file failed
        changed,  // the name no longer holds what was checked: nothing was replaced
    };
    // Whole, the file takes its place. Not whole, a staged file is removed
    // and the name keeps what it held; a file written where it stands keeps
    // what reached it.
    Finish finish(bool whole);

private:
    Fd direct_;
    StagedFile staged_;
    std::string name_;
    std::optional<FileFacts> expected_;
    bool durable_ = false;
};

}  // namespace kesto
