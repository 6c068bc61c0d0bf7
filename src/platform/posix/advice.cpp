// POSIX has no call that starts a range's write-out.
#include <fcntl.h>

#include "platform/advice.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

bool start_write_out(const File&, std::uint64_t, std::uint64_t) { return false; }

void forget_cached(const File& file) { ::posix_fadvise(posix::fd_of(file), 0, 0, POSIX_FADV_DONTNEED); }

}  // namespace kesto
