// Every Linux facility on; the tests turn one off to reach its plain form.
#include "platform/facilities.hpp"

namespace kesto {

Facilities& facilities() {
    static Facilities f{true, true, true, true};
    return f;
}

}  // namespace kesto
