// None of the Linux facilities; holes are found all the same, by their bytes.
#include "platform/facilities.hpp"

namespace kesto {

Facilities& facilities() {
    static Facilities f{false, false, false, true};
    return f;
}

}  // namespace kesto
