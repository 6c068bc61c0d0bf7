#include "platform/process.hpp"

#include "platform/posix/posix.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kesto {

namespace {
// Starts at 1 because AskedOnce starts at 0, so its first get always asks.
std::uint32_t g_facts_generation = 1;
}

void forget_process_facts() { ++g_facts_generation; }

std::uint32_t posix::process_facts_generation() { return g_facts_generation; }

void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor, which is this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd && null >= 0) ::close(null);
    }
}

void ignore_write_signals() {
    // With these ignored, a write past the size limit or to a closed pipe fails with an error
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

std::size_t raise_descriptor_limit(std::size_t wanted) {
    // Room for the standard streams, the container, the list and the rest.
    constexpr rlim_t kReserve = 32;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t needed = static_cast<rlim_t>(wanted) + kReserve;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    if (limit.rlim_cur <= kReserve) return 0;
    // Reckoned in rlim_t, which is wider than size_t on 32-bit systems.
    return static_cast<std::size_t>(std::min(static_cast<rlim_t>(wanted), limit.rlim_cur - kReserve));
}

void read_program_arguments(int&, char**&) {}

}  // namespace kesto
