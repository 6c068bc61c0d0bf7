// Windows has no call that drops only a file's clean cached pages, nor one
// that starts writing a range out: both hints are left out.
#include "platform/advice.hpp"

namespace kesto {

void drop_clean_cache(const File&, const char*) {}
void start_write_out(const File&, std::uint64_t, std::uint64_t) {}

}  // namespace kesto
