#include <windows.h>

#include "platform/console.hpp"
#include "platform/windows/windows.hpp"

namespace kesto {

// The console converts from its own code page, whatever the locale.
bool console_shows_letters() { return true; }

std::string console_text(std::string_view utf8) {
    UINT page = ::GetConsoleOutputCP();
    if (page == 0) page = ::GetOEMCP();  // no console: output redirected from the start
    if (page == CP_UTF8) return std::string(utf8);
    const auto text = windows::wide(utf8);
    if (!text || text->empty()) return std::string(utf8);
    const int size = static_cast<int>(text->size());
    const int length = ::WideCharToMultiByte(page, 0, text->data(), size, nullptr, 0, "?", nullptr);
    if (length <= 0) return std::string(utf8);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(page, 0, text->data(), size, out.data(), length, "?", nullptr);
    return out;
}

}  // namespace kesto
