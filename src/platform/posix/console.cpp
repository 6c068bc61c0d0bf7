#include "platform/console.hpp"

#include <cstdlib>

namespace kesto {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "language_TERRITORY.codeset@modifier": only the codeset says the encoding.
bool codeset_is_utf8(std::string_view locale) {
    const auto dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string codeset(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
    for (char& c : codeset) c = lower(c);
    return codeset == "utf-8" || codeset == "utf8";
}

}  // namespace

// The variables in the order the C library reads them for the character
// type; the first set and not empty decides, and none means the C locale.
bool console_shows_letters() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return codeset_is_utf8(value);
    }
    return false;
}

std::string console_text(std::string_view utf8) { return std::string(utf8); }

}  // namespace kesto
