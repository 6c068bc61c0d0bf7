// POSIX.1-2008 has no way to find holes: sources are read whole.
#include "platform/file.hpp"

namespace kesto {

std::optional<Extent> next_data(const File&, std::uint64_t) { return std::nullopt; }

}  // namespace kesto
