// How the terminal takes names' letters beyond ASCII, for -LIST to show them.
#pragma once

#include <string>
#include <string_view>

namespace kesto {

// Whether letters beyond ASCII reach the user as letters: on POSIX systems
// where the locale's codeset (LC_ALL, else LC_CTYPE, else LANG) is UTF-8;
// on Windows always, in the console's code page.
bool console_shows_letters();
// UTF-8 text as the console takes it: in its code page on Windows ("?" for
// a letter the page lacks), unchanged elsewhere.
std::string console_text(std::string_view utf8);

}  // namespace kesto
