// Windows has no call that starts writing a range out, nor one that drops a
// file's cached pages: the hints are left out.
#include "platform/advice.hpp"

namespace kesto {

bool start_write_out(const File&, std::uint64_t, std::uint64_t) { return false; }

void forget_cached(const File&) {}

}  // namespace kesto
