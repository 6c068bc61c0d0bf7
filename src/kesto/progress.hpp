// How far a run has come, told by the operations as they go; the command
// line decides whether and how to show it.
#pragma once

#include <cstdint>
#include <functional>

namespace kesto {

struct Progress {
    std::uint64_t members_done = 0;
    std::uint64_t members_all = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_all = 0;
};

// Called often (after each member, and each block of a large one): it must be cheap.
using ProgressSink = std::function<void(const Progress&)>;

}  // namespace kesto
