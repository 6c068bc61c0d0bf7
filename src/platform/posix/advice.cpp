// Without a way to see which cached pages are dirty, a cache drop could
// start write-outs; and POSIX has no call that starts one for a range. Both
// hints are left out.
#include "platform/advice.hpp"

namespace kesto {

void drop_clean_cache(const File&, const char*) {}
void start_write_out(const File&, std::uint64_t, std::uint64_t) {}

}  // namespace kesto
