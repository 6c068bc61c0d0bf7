// Linux facilities the tool uses where the kernel and the file system have
// them. Each has a plain fallback; the tests turn them off to reach it.
#pragma once

namespace kesto {

struct Facilities {
    bool openat2 = true;    // resolving beneath a directory in one call
    bool tmpfile = true;    // unnamed files (O_TMPFILE)
    bool seek_data = true;  // finding holes (SEEK_DATA, SEEK_HOLE)
};
Facilities& facilities();

}  // namespace kesto
