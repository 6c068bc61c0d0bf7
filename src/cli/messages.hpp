// Every line a run says after its work, and the status it ends with.
#pragma once

#include "kesto/outcome.hpp"

namespace cli {

// The exit statuses, for scripts: whether to go on, to look at what was
// said, or to stop.
enum Status : int {
    all_done = 0,     // everything asked was done (notes may be said)
    passed_over = 1,  // the run went through, but something named was passed over or not written
    failed = 2,       // the run could not do its job: usage, option, refusal, or a read, write or memory error
};

// The statuses in words, for the help.
void explain_statuses();

// Says what the operation met and returns the exit status it makes;
// `list_name` is the list a build read its names from.
Status report(const kesto::Outcome& outcome, const char* list_name = nullptr);

// A reason in the words every line gives it.
const char* text_of(kesto::Reason reason);

}  // namespace cli
