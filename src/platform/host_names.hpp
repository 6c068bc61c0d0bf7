// How this system names files, for the one member-name rule: whether
// Windows' rules hold here, and the OEM code page it reads single bytes in.
#pragma once

#include <array>

namespace kesto {

// What bytes 0x80-0xFF of a single-byte code page stand for, as Unicode code points.
using OemUpperHalf = std::array<char32_t, 128>;

struct HostNames {
    // Windows: names are characters, not bytes; device names, streams,
    // trailing dots and spaces and the reserved characters make a name
    // unsafe too.
    bool windows = false;
    // The system's OEM code page, where it has one byte a character; null
    // where it has none such, or names are bytes.
    const OemUpperHalf* oem = nullptr;
};

// This system's rules: a constant of each backend.
const HostNames& host_names();

}  // namespace kesto
