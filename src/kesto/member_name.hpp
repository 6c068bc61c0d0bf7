// The one rule for the names members are stored under: what a stored name
// means on this system, whether it may be written, and how it is shown.
#pragma once

#include <string>
#include <string_view>

namespace kesto {

// The name a DOS name stands for here: every "\" is a directory separator.
std::string host_name(std::string_view dos_name);

enum class NameVerdict {
    safe,
    unsafe,  // absolute, with a drive, or with a ".." component: it would reach outside
    empty,   // no file part: empty, ending in a separator, or ending in "."
};

struct MemberName {
    NameVerdict verdict = NameVerdict::empty;
    std::string path;       // the host name, "/"-separated
    std::string directory;  // the part before the last "/", empty for none
    std::string leaf;       // the file the breaker makes
};

MemberName read_member_name(std::string_view stored);

// A listed word as a message names it: the bytes kept of it, and "..."
// where the word was longer.
std::string listed_word(std::string_view kept, bool longer);

// A name as the terminal may show it: every byte outside printable ASCII
// as "?", so no name can send control sequences.
std::string shown_name(std::string_view name);

}  // namespace kesto
