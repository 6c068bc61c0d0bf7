// The facilities are Linux ones: every one is off.
#include "platform/facilities.hpp"

namespace kesto {

Facilities& facilities() {
    static Facilities f;
    return f;
}

}  // namespace kesto
