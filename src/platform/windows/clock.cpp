#include <windows.h>

#include "platform/clock.hpp"

namespace kesto {

std::uint64_t monotonic_milliseconds() { return ::GetTickCount64(); }

// A console, not a file or a pipe: only a console takes a redrawn line.
bool output_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The visible window, not the buffer, which may be far wider.
unsigned output_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

}  // namespace kesto
