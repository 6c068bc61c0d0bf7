// Writing a container's list back: the list a build of it reads.
#pragma once

#include "kesto/format.hpp"
#include "kesto/outcome.hpp"

namespace kesto {

// Writes the list of `kesto_name` to `list_name`, in the DOS text -BUILD
// reads: the count, then each stored name a line, CR LF, in member order;
// put in place as a container is, never over the container itself. A name
// no list can carry (white space, CR, 0x1A, empty) is said and left out.
Outcome write_list(LPBYTE kesto_name, LPBYTE list_name);

}  // namespace kesto
