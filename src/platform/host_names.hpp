// How this system names files, for the one member-name rule: which rules a
// stored DOS name must meet before it becomes a file name here, and what its
// bytes 0x80-0xFF stand for.
#pragma once

#include <array>

namespace kesto {

// What bytes 0x80-0xFF of a DOS name stand for, as Unicode code points.
using OemUpperHalf = std::array<char32_t, 128>;
// Code page 437, the DOS code page of the United States and the default OEM one.
extern const OemUpperHalf kCodePage437;
// The byte that stands for `c` in code page 437, or -1 where none does.
int byte_in_code_page_437(char32_t c);

struct HostNames {
    // Windows: device names, streams, trailing dots and spaces and the
    // reserved characters make a name unsafe too.
    bool windows = false;
    // The OEM code page that names' bytes 0x80-0xFF are read in where they
    // become file names; null where a name's bytes are the file name's bytes.
    const OemUpperHalf* oem = nullptr;
};

// This system's rules: a constant of each backend.
const HostNames& host_names();

}  // namespace kesto
