/*
 * Ends the writing of a file in one of two ways: a staged file is committed under its name or
 * discarded, one written where it stands is just closed.
 */
#include "platform/destination.hpp"

#include <utility>

namespace kesto {

Destination Destination::fresh(File file) {
    Destination d;
    d.direct_ = std::move(file);
    return d;
}

Destination Destination::staged(StagedFile file, std::string name, std::optional<FileFacts> expected, bool durable) {
    Destination d;
    d.staged_ = std::move(file);
    d.name_ = std::move(name);
    d.expected_ = std::move(expected);
    d.durable_ = durable;
    return d;
}

Destination Destination::in_place(File file) { return fresh(std::move(file)); }

Error Destination::finish(bool whole) {
    // No staged file means the direct kind, where `whole` changes nothing.
    if (!staged_.file()) return direct_.close();
    if (!whole) {
        staged_.discard();
        return Error::none;
    }
    return staged_.commit(name_.c_str(), expected_, durable_);
}

}  // namespace kesto
