#include "cli/progress_line.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.hpp"

namespace cli {

namespace {

// Where the terminal does not tell its width: COLUMNS, as shells set it, or
// the width of the DOS screen.
constexpr unsigned kDefaultColumns = 80;

unsigned terminal_columns() {
    if (const unsigned asked = kesto::output_columns(); asked > 0) return asked;
    if (const char* set = std::getenv("COLUMNS")) {
        const unsigned long columns = std::strtoul(set, nullptr, 10);
        if (columns > 0 && columns < 10000) return static_cast<unsigned>(columns);
    }
    return kDefaultColumns;
}

// A size as people read it: bytes below a KiB, else a tenth of the largest
// unit it fills.
std::string size_text(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
        return text;
    }
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    while (unit + 1 < std::size(kUnits) && bytes / scale >= 1024) {
        scale *= 1024;
        ++unit;
    }
    const std::uint64_t tenths = bytes * 10 / scale;
    std::snprintf(text, sizeof text, "%" PRIu64 ".%" PRIu64 " %s", tenths / 10, tenths % 10, kUnits[unit]);
    return text;
}

}  // namespace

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
    const std::string done = size_text(p.bytes_done), all = size_text(p.bytes_all);
    // The longest form that fits, the last column left free: a character
    // there makes some terminals wrap.
    const std::size_t room = std::max(1u, terminal_columns() - 1);
    char forms[3][128];
    std::snprintf(forms[0], sizeof forms[0], "%" PRIu64 " of %" PRIu64 " members, %s of %s, %" PRIu64 "%%",
                  p.members_done, p.members_all, done.c_str(), all.c_str(), percent);
    std::snprintf(forms[1], sizeof forms[1], "%" PRIu64 "/%" PRIu64 ", %s, %" PRIu64 "%%", p.members_done,
                  p.members_all, done.c_str(), percent);
    std::snprintf(forms[2], sizeof forms[2], "%" PRIu64 "%%", percent);
    std::string line = forms[2];
    for (const char* form : {forms[0], forms[1]}) {
        if (std::string(form).size() <= room) {
            line = form;
            break;
        }
    }
    line.resize(std::min(line.size(), room));
    const int width = static_cast<int>(line.size());
    // Padded over a longer line before it, as far as the screen is wide now.
    const int pad = std::min(std::max(0, shown_ - width), static_cast<int>(room) - width);
    std::printf("\r%s%*s", line.c_str(), pad, "");
    std::fflush(stdout);
    shown_ = std::max(shown_, width);
}

void ProgressLine::erase() {
    if (shown_ == 0) return;
    const int room = static_cast<int>(std::max(1u, terminal_columns() - 1));
    std::printf("\r%*s\r", std::min(shown_, room), "");
    std::fflush(stdout);
    shown_ = 0;
}

}  // namespace cli
