/*
 * Reads the monotonic clock, which setting the system's date does not move, and asks descriptor 1
 * whether it is a terminal and how wide.
 */
#include "platform/clock.hpp"

#include "platform/posix/posix.hpp"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace kesto {

std::uint64_t posix::monotonic_nanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    constexpr std::uint64_t kNano = 1000000000;
    return static_cast<std::uint64_t>(now.tv_sec) * kNano + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t monotonic_milliseconds() {
    constexpr std::uint64_t kNanoPerMilli = 1000000;
    return posix::monotonic_nanoseconds() / kNanoPerMilli;
}

bool output_is_terminal() { return ::isatty(1) == 1; }

unsigned output_columns() {
#if defined(TIOCGWINSZ)
    struct winsize size {};
    if (::ioctl(1, TIOCGWINSZ, &size) == 0) return size.ws_col;
#endif
    // Zero stands for an unknown width: no TIOCGWINSZ here, or an output the call fails on.
    return 0;
}

}  // namespace kesto
