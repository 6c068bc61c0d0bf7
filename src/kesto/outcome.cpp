#include "kesto/outcome.hpp"

namespace kesto {

Verdict verdict_of(Error error, Doing doing) {
    if (is_resource(error)) return {true, Reason::cannot_be_opened};
    switch (error) {
        case Error::not_found: case Error::not_a_directory:
            return {false, doing == Doing::reading ? Reason::not_found : Reason::no_such_directory};
        case Error::not_regular: case Error::is_directory:
            return {false, doing == Doing::reading ? Reason::not_regular : Reason::cannot_be_created};
        case Error::changed: return {false, Reason::changed};
        default: return {false, doing == Doing::reading ? Reason::cannot_be_opened : Reason::cannot_be_created};
    }
}

namespace {
Outcome failure(Doing doing) { return doing == Doing::reading ? Outcome::read_failure() : Outcome::write_failure(); }
}  // namespace

Outcome passed_over(const std::string& name, Error error, Doing doing) {
    const Verdict v = verdict_of(error, doing);
    if (v.resource) return failure(doing);
    Outcome o;
    o.pass_over(name, v.reason);
    return o;
}

Outcome refused(const std::string& name, Error error, Doing doing) {
    const Verdict v = verdict_of(error, doing);
    return v.resource ? failure(doing) : Outcome::refusal(name, v.reason);
}

}  // namespace kesto
