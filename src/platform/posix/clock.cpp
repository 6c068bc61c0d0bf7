#include "platform/clock.hpp"

#include <time.h>
#include <unistd.h>

namespace kesto {

std::uint64_t monotonic_milliseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    constexpr std::uint64_t kMilli = 1000;
    constexpr std::uint64_t kNanoPerMilli = 1000000;
    return static_cast<std::uint64_t>(now.tv_sec) * kMilli + static_cast<std::uint64_t>(now.tv_nsec) / kNanoPerMilli;
}

bool output_is_terminal() { return ::isatty(1) == 1; }

}  // namespace kesto
