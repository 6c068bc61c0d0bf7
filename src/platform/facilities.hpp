// The facilities a backend uses where the kernel and the file system have
// them. Each has a plain form beside it; the tests turn a facility off to
// reach that form. A backend without one reports it off.
#pragma once

namespace kesto {

struct Facilities {
    bool openat2 = false;    // resolving beneath a directory in one call
    bool tmpfile = false;    // unnamed files
    bool exchange = false;   // renames that exchange two names, or never replace
    bool seek_data = false;  // finding holes
};
Facilities& facilities();

}  // namespace kesto
