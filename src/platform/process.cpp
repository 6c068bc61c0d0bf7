#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kesto {

void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor, which is this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd && null >= 0) ::close(null);
    }
}

void ignore_write_signals() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// Deeper than the operations' frames, their fixed blocks included.
constexpr std::size_t kStackDepth = 256 * 1024;
constexpr std::size_t kPage = 4096;
sigjmp_buf g_stack_refused;

extern "C" void on_stack_refused(int) { siglongjmp(g_stack_refused, 1); }

// From the top down, a page at a time, as the stack grows.
[[gnu::noinline]] char touch_stack() {
    volatile char block[kStackDepth];
    for (std::size_t at = kStackDepth; at >= kPage; at -= kPage) block[at - 1] = 0;
    block[0] = 0;
    return block[0];
}

}  // namespace

bool reserve_stack() {
    // The handler runs on a stack of its own: the process's could not grow.
    static char handler_stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = handler_stack;
    alternate.ss_size = sizeof handler_stack;
    struct sigaction act {}, before {};
    act.sa_handler = on_stack_refused;
    act.sa_flags = SA_ONSTACK;
    sigemptyset(&act.sa_mask);
    if (::sigaltstack(&alternate, nullptr) != 0 || ::sigaction(SIGSEGV, &act, &before) != 0) return false;
    const bool grown = sigsetjmp(g_stack_refused, 1) == 0;
    if (grown) [[maybe_unused]] const char touched = touch_stack();
    ::sigaction(SIGSEGV, &before, nullptr);
    alternate.ss_flags = SS_DISABLE;
    ::sigaltstack(&alternate, nullptr);
    return grown;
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
    return limit.rlim_cur > kReserve ? std::min<std::size_t>(wanted, limit.rlim_cur - kReserve) : 0;
}

}  // namespace kesto
