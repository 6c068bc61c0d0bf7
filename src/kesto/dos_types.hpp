// The integer types of the DOS design's records: unsigned, of 8, 16 and 32
// bits, and the byte strings its names arrive in.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
// A NUL-terminated byte string, as names arrive from the command line.
using LPBYTE = const char*;
