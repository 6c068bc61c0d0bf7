#include <windows.h>

#include "platform/clock.hpp"

namespace kesto {

std::uint64_t monotonic_milliseconds() { return ::GetTickCount64(); }

// A console, not a file or a pipe: only a console takes a redrawn line.
bool output_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace kesto
