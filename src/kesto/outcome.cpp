#include "kesto/outcome.hpp"

#include "platform/names.hpp"

namespace kesto {

namespace {

Reason reason_of(Error error, Doing doing) {
    const bool reading = doing == Doing::reading;
    if (is_resource(error)) return reading ? Reason::cannot_be_opened : Reason::cannot_be_created;
    switch (error) {
        case Error::not_found: case Error::not_a_directory:
            return reading ? Reason::not_found : Reason::no_such_directory;
        case Error::not_regular: case Error::is_directory: return Reason::not_regular;
        case Error::permission: return Reason::permission_denied;
        case Error::read_only: return Reason::read_only;
        case Error::changed: return Reason::changed;
        case Error::in_use: return Reason::in_use;
        default: return reading ? Reason::cannot_be_opened : Reason::cannot_be_created;
    }
}

// The run's failure for want of resources, and the line that names the file.
Outcome failure(const std::string& name, Error error, Doing doing) {
    Outcome o = doing == Doing::reading ? Outcome::read_failure() : Outcome::write_failure();
    o.say(Passed::because(name, reason_of(error, doing), error));
    return o;
}

}  // namespace

Reason reason_for(Error error, Doing doing, const std::string& path) {
    const Reason reason = reason_of(error, doing);
    if (reason != Reason::not_found) return reason;
    // A name that leads nowhere: its directory part may be what is missing.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return reason;
    const Error dir = look_up_for_directory(working_directory(), path.substr(0, slash).c_str());
    return dir == Error::none ? reason : Reason::no_such_directory;
}

Outcome passed_over(const std::string& name, Error error, Doing doing) {
    if (is_resource(error)) return failure(name, error, doing);
    Outcome o;
    o.pass_over(name, reason_for(error, doing, name));
    return o;
}

Outcome refused(const std::string& name, Error error, Doing doing) {
    if (is_resource(error)) return failure(name, error, doing);
    return Outcome::refusal(name, reason_for(error, doing, name));
}

}  // namespace kesto
