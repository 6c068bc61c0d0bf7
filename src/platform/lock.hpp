// A file written where it stands is written by one run at a time.
#pragma once

#include "platform/file.hpp"

namespace kesto {

// Takes an exclusive lock on `file`, which is open for writing, held until
// the file is closed; waits while another process holds it. Error::in_use
// where the system finds that the wait would never end (the holder waits
// for this process), Error::unsupported where the file system keeps no
// locks. The POSIX backend's lock belongs to the process: it goes when any
// descriptor the process has on the file is closed.
Error lock_for_update(const File& file);

}  // namespace kesto
