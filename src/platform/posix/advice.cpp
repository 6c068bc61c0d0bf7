// Without a way to see which cached pages are dirty, a cache drop could
// start write-outs; and POSIX has no call that starts one for a range. Both
// hints are left out. Nor can it tell a file system that keeps its names
// in memory: names are made in turn.
#include "platform/advice.hpp"

namespace kesto {

void drop_clean_cache(const File&, const char*) {}
bool write_out_pays(const File&) { return false; }
void start_write_out(const File&, std::uint64_t, std::uint64_t) {}
bool names_side_by_side_pay(const File&) { return false; }

}  // namespace kesto
