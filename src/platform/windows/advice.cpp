// Windows has no call that starts writing a range out: the hint is left out.
#include "platform/advice.hpp"

namespace kesto {

bool start_write_out(const File&, std::uint64_t, std::uint64_t) { return false; }

}  // namespace kesto
