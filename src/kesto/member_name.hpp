// The one rule for the names members are stored under: what a stored name
// means on this system, whether it may be written, and how it is shown.
#pragma once

#include <string>
#include <string_view>

#include "kesto/outcome.hpp"
#include "platform/host_names.hpp"

namespace kesto {

// Code page 437, the DOS code page of the United States and the default OEM
// one: what a DOS name's bytes 0x80-0xFF stand for where the system names
// files in characters and has no single-byte OEM code page of its own.
extern const OemUpperHalf kCodePage437;
// The byte that stands for `c` in code page 437, or -1 where none does.
int byte_in_code_page_437(char32_t c);

// The name a DOS name stands for here: every "\" is a directory separator,
// and where the system names files in characters (Windows), bytes 0x80-0xFF
// are those of its OEM code page, or of 437 (in UTF-8).
std::string host_name(std::string_view dos_name, const HostNames& rules = host_names());
// The file a name read from a Unicode list names: its bytes the code page
// 437 letters the list held (in UTF-8), every "\" a directory separator.
std::string text_host_name(std::string_view dos_name);

enum class NameVerdict {
    safe,
    unsafe,            // a ".." component: it would reach outside
    empty,             // no file part: empty, ending in a separator, or ending in "."
    reserved,          // a part in the form of the tool's own hidden names
    windows_reserved,  // Windows would open a device or a stream, or store another name
    control_refused,   // control bytes, where the system refuses them in names
};

// What was taken off the front of a name, so that it lies beneath the
// working directory: the DOS design let a name carry its own drive and root.
enum class Removed { nothing, drive, root, drive_and_root };

struct MemberName {
    NameVerdict verdict = NameVerdict::empty;
    std::string path;       // the host name, "/"-separated, drive and root removed
    std::string directory;  // the part before the last "/", empty for none
    std::string leaf;       // the file the breaker makes
    Removed removed = Removed::nothing;
    bool control_bytes = false;  // the stored name holds bytes below 0x20, 0x7F or 0xFF
};

MemberName read_member_name(std::string_view stored, const HostNames& rules = host_names());

// What a break says of a name it passes over (the verdict is not safe).
Reason refusal_of(NameVerdict verdict);
// The note of a name written with its drive or root removed.
Reason removal_of(Removed removed);
// The notes a break says of a name it writes: what was removed, control bytes.
Outcome notes_of(const std::string& stored, const MemberName& name);

// A listed word as a message names it: the bytes kept of it, and "..."
// where the word was longer.
std::string listed_word(std::string_view kept, bool longer);

// A name as the terminal may show it: every byte outside printable ASCII
// as "?", so no name can send control sequences.
std::string shown_name(std::string_view name);
// A name as the user wrote it in UTF-8, as the terminal may show it: its
// letters as they are, control characters and bytes that are no UTF-8 as "?".
std::string shown_text(std::string_view utf8);

// A stored name as -LIST shows it: bytes 0x80-0xFE as the letters of the
// OEM code page the names are read in (in UTF-8) where the terminal shows
// letters, else as escapes ("\x82"); control bytes and 0xFF as "?".
std::string listed_name(std::string_view stored, bool letters, const HostNames& rules = host_names());

}  // namespace kesto
