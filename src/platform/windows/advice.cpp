// Windows has no call that drops only a file's clean cached pages, nor one
// that starts writing a range out: both hints are left out. Names are made
// in turn: not measured here, but NTFS journals each change of a directory,
// as do the file systems where naming side by side was measured to cost.
#include "platform/advice.hpp"

namespace kesto {

void drop_clean_cache(const File&, const char*) {}
bool write_out_pays(const File&) { return false; }
void start_write_out(const File&, std::uint64_t, std::uint64_t) {}
bool names_side_by_side_pay(const File&) { return false; }

}  // namespace kesto
