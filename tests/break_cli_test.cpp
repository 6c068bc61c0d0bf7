// Breaking containers, end to end.
#include <gtest/gtest.h>

#include "run_support.hpp"

namespace {
}  // namespace
