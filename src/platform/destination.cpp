#include "platform/destination.hpp"

#include <utility>

namespace kesto {

Destination Destination::fresh(Fd fd) {
    Destination d;
    d.direct_ = std::move(fd);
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

Destination Destination::in_place(Fd fd) { return fresh(std::move(fd)); }

Destination::Finish Destination::finish(bool whole) {
    if (!staged_) return direct_.close() ? Finish::done : Finish::failed;
    if (!whole) {
        staged_.discard();
        return Finish::done;
    }
    switch (staged_.commit(name_.c_str(), expected_, durable_)) {
        case StagedFile::Commit::done: return Finish::done;
        case StagedFile::Commit::changed: return Finish::changed;
        case StagedFile::Commit::failed: break;
    }
    return Finish::failed;
}

}  // namespace kesto
