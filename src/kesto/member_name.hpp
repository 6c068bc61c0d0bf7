// The one rule for the names members are stored under: what a stored name
// means on this system, whether it may be written, and how it is shown.
#pragma once

#include <string>
#include <string_view>

#include "platform/host_names.hpp"

namespace kesto {

// Code page 437, the DOS code page of the United States and the default OEM
// one: what a DOS name's bytes 0x80-0xFF stand for where the system names
// files in characters and has no single-byte OEM code page of its own.
extern const OemUpperHalf kCodePage437;

// The name a DOS name stands for here: every "\" is a directory separator,
// and where the system names files in characters (Windows), bytes 0x80-0xFF
// are those of its OEM code page, or of 437 (in UTF-8).
std::string host_name(std::string_view dos_name, const HostNames& rules = host_names());

enum class NameVerdict {
    safe,
    unsafe,  // absolute, with a drive, or with a ".." component: it would reach outside;
             // on Windows also a device, a stream, or a name the system would alter
    empty,   // no file part: empty, ending in a separator, or ending in "."
};

struct MemberName {
    NameVerdict verdict = NameVerdict::empty;
    std::string path;       // the host name, "/"-separated
    std::string directory;  // the part before the last "/", empty for none
    std::string leaf;       // the file the breaker makes
};

MemberName read_member_name(std::string_view stored, const HostNames& rules = host_names());

// A listed word as a message names it: the bytes kept of it, and "..."
// where the word was longer.
std::string listed_word(std::string_view kept, bool longer);

// A name as the terminal may show it: every byte outside printable ASCII
// as "?", so no name can send control sequences.
std::string shown_name(std::string_view name);

}  // namespace kesto
