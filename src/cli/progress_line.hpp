// One line on a terminal that shows how far a long run has come, redrawn in
// place and erased before any other text, so that the screen after the run
// holds exactly what a redirected run writes.
#pragma once

#include <cstdint>

#include "kesto/progress.hpp"

namespace cli {

class ProgressLine {
public:
    // Shows nothing unless standard output is a terminal; then only once
    // the run has taken `delay_ms`, and at most every `interval_ms`.
    ProgressLine(std::uint64_t delay_ms, std::uint64_t interval_ms);
    ~ProgressLine() { erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const kesto::Progress& p);
    // Takes the line off the screen, if it is there.
    void erase();

private:
    bool terminal_;
    std::uint64_t start_;
    std::uint64_t delay_;
    std::uint64_t interval_;
    std::uint64_t last_ = 0;
    int shown_ = 0;  // the width of the line on the screen
};

}  // namespace cli
