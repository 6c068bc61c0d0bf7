// The time a run has taken, for the progress line, and whether anyone watches.
#pragma once

#include <cstdint>

namespace kesto {

// Milliseconds on a clock that never goes back.
std::uint64_t monotonic_milliseconds();
// Whether standard output is a terminal, where a line may be redrawn.
bool output_is_terminal();
// How many columns the terminal on standard output shows; 0 where it does not say.
unsigned output_columns();

}  // namespace kesto
