/*
 * Draws progress over itself on one terminal line and blanks it again; both steps rely on shown_,
 * the widest line drawn so far, where 0 means that nothing is on the screen.
 */
#include "cli/progress_line.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/clock.hpp"

namespace cli {

ProgressLine::ProgressLine(std::uint64_t delay_ms, std::uint64_t interval_ms)
    : terminal_(kesto::output_is_terminal()), start_(kesto::monotonic_milliseconds()), delay_(delay_ms),
      interval_(interval_ms) {}

void ProgressLine::show(const kesto::Progress& p) {
    if (!terminal_) return;
    const std::uint64_t now = kesto::monotonic_milliseconds();
    if (now - start_ < delay_ || (shown_ > 0 && now - last_ < interval_)) return;
    last_ = now;
    const std::uint64_t percent =
        p.bytes_all > 0 ? std::min<std::uint64_t>(100, p.bytes_done * 100 / p.bytes_all) : 100;
    char line[128];
    const int width = std::snprintf(line, sizeof line, "%" PRIu64 " of %" PRIu64 " members, %" PRIu64 " bytes, %" PRIu64 "%%",
                                    p.members_done, p.members_all, p.bytes_done, percent);
    // Padded over a longer line before it.
    std::printf("\r%s%*s", line, std::max(0, shown_ - width), "");
    std::fflush(stdout);
    // Keeps the widest value: after lines of 50 and 46 columns the second was padded by 4, so
    // erase still has 50 to blank.
    shown_ = std::max(shown_, width);
}

void ProgressLine::erase() {
    if (shown_ == 0) return;
    std::printf("\r%*s\r", shown_, "");
    std::fflush(stdout);
    shown_ = 0;
}

}  // namespace cli
