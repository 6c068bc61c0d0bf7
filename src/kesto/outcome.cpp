/*
 * Turns a platform error met at a name into an Outcome: a shortage of resources fails the run
 * through either entry point, while other errors pass the name over or refuse the run.
 */
#include "kesto/outcome.hpp"

namespace kesto {

Reason reason_for(Error error, Doing doing) {
    const bool reading = doing == Doing::reading;
    if (is_resource(error)) return reading ? Reason::cannot_be_opened : Reason::cannot_be_created;
    switch (error) {
        case Error::not_found: case Error::not_a_directory:
            // A file about to be made may well be absent, so not_found when creating means its
            // directory is missing.
            return reading ? Reason::not_found : Reason::no_such_directory;
        case Error::not_regular: case Error::is_directory: return Reason::not_regular;
        case Error::permission: return Reason::permission_denied;
        case Error::read_only: return Reason::read_only;
        case Error::changed: return Reason::changed;
        case Error::in_use: return Reason::in_use;
        default: return reading ? Reason::cannot_be_opened : Reason::cannot_be_created;
    }
}

namespace {

// The run's failure for want of resources, and the line that names the file.
Outcome failure(const std::string& name, Error error, Doing doing) {
    // Either flag makes stopped() true, so a build ends here.
    Outcome o = doing == Doing::reading ? Outcome::read_failure() : Outcome::write_failure();
    o.say(Passed::because(name, reason_for(error, doing), error));
    return o;
}

}  // namespace

Outcome passed_over(const std::string& name, Error error, Doing doing) {
    if (is_resource(error)) return failure(name, error, doing);
    Outcome o;
    // Only the reason is kept: the line's cause stays Error::none.
    o.pass_over(name, reason_for(error, doing));
    return o;
}

Outcome refused(const std::string& name, Error error, Doing doing) {
    // Here `refused` stays empty and the line goes to passed_over, so callers must look at the
    // failure flags too.
    if (is_resource(error)) return failure(name, error, doing);
    return Outcome::refusal(name, reason_for(error, doing));
}

}  // namespace kesto
