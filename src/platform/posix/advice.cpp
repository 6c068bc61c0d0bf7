// POSIX has no call that starts a range's write-out.
#include "platform/advice.hpp"

namespace kesto {

bool start_write_out(const File&, std::uint64_t, std::uint64_t) { return false; }

}  // namespace kesto
