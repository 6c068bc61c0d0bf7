#include "kesto/outcome.hpp"

#include <cerrno>

#include "platform/fd.hpp"

namespace kesto {

Reason reason_for_open_error(int error) {
    switch (error) {
        case ENOENT: case ENOTDIR: return Reason::not_found;
        case kNotRegular: case EISDIR: return Reason::not_regular;
        default: return Reason::cannot_be_opened;
    }
}

Outcome open_failure(const std::string& name, int error) {
    return is_resource_error(error) ? Outcome::read_failure() : Outcome::refusal(name, reason_for_open_error(error));
}

}  // namespace kesto
