// Windows frees a replaced file's clusters within the rename that replaces
// it, not at a later close: there is nothing to gain from closing elsewhere.
#include "platform/deferred_close.hpp"

namespace kesto {

void close_later(File file, std::uint64_t) { file.reset(); }
void wait_for_deferred_closes() {}
RemovalCost displaced_removal_cost() { return RemovalCost::quick; }

}  // namespace kesto
