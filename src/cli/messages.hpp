// Every line a run says after its work, and the status it ends with.
#pragma once

#include "kesto/outcome.hpp"

namespace cli {

// Says what the operation met and returns the exit status: 0 only when
// everything asked was done.
int report(const kesto::Outcome& outcome);

// A reason in the words every line gives it.
const char* text_of(kesto::Reason reason);

}  // namespace cli
