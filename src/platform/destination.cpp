#include "platform/destination.hpp"

#include <utility>

namespace kesto {

Destination Destination::fresh(NewFile file) {
    Destination d;
    d.new_ = std::move(file);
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

Destination Destination::in_place(File file) {
    Destination d;
    d.direct_ = std::move(file);
    return d;
}

Error Destination::finish(bool whole) {
    // A new file keeps what reached it, said by the caller when not whole.
    if (new_.file()) return new_.keep();
    if (!staged_.file()) return direct_.close();
    if (!whole) {
        staged_.discard();
        return Error::none;
    }
    return staged_.commit(name_.c_str(), expected_, durable_);
}

void Destination::discard() {
    new_.discard();
    staged_.discard();
}

}  // namespace kesto
