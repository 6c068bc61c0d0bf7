#include "platform/locate.hpp"

#include <string>

#include "platform/names.hpp"
#include "platform/windows/windows.hpp"

namespace kesto {

using windows::handle_of;

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

struct Split {
    std::wstring dir;  // empty for the working directory
    std::wstring leaf;
};
// The last component of a path and what comes before it ("C:" and "\" stay
// the directory they name).
Split split(const std::wstring& path) {
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1]) && !(cut == 2 && path[1] == L':')) --cut;
    if (cut == 0) return {L"", path};
    std::wstring dir = path.substr(0, cut);
    // "SUB\X" is in "SUB"; "\X" and "C:\X" are in the root, which keeps its separator.
    if (dir.size() > 1 && is_separator(dir.back()) && !(dir.size() == 3 && dir[1] == L':')) dir.pop_back();
    return {dir, path.substr(cut)};
}

Result<File> directory_of(const std::wstring& dir) {
    if (dir.empty()) return File(windows::kWorkingDirectory);
    return windows::open_directory(dir.c_str());
}

}  // namespace

Result<Location> locate_file(const char* name) {
    const auto path = windows::wide(name);
    if (!path || path->empty()) return Error::not_found;
    // What the name leads to, links followed by the system.
    File target = windows::adopt(::CreateFileW(path->c_str(), FILE_READ_ATTRIBUTES, windows::kShareAll, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) {
        const Error e = windows::last_error();
        if (e != Error::not_found) return e;
        // A dangling link leads nowhere a file could be made.
        const File link = windows::adopt(::CreateFileW(path->c_str(), FILE_READ_ATTRIBUTES, windows::kShareAll,
                                                       nullptr, OPEN_EXISTING,
                                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                       nullptr));
        if (link) return Error::not_found;
        Split place = split(*path);
        if (place.leaf.empty() || place.leaf == L"." || place.leaf == L"..") return Error::is_directory;
        auto dir = directory_of(place.dir);
        if (!dir) return dir.error();
        const std::string leaf = windows::narrow(place.leaf);
        if (look_up(*dir, leaf.c_str())) return Error::changed;  // something turned up meanwhile
        return Location{std::move(*dir), leaf, std::nullopt};
    }
    const auto facts = facts_of(target);
    if (!facts) return facts.error();
    if (!facts->regular()) return Error::not_regular;
    // The directory that names the file, by the file's own full path.
    const auto full = windows::final_path(handle_of(target));
    if (!full) return windows::last_error();
    Split place = split(*full);
    auto dir = directory_of(place.dir);
    if (!dir) return dir.error();
    const std::string leaf = windows::narrow(place.leaf);
    const auto here = look_up(*dir, leaf.c_str());
    if (!here || !here->regular() || here->id != facts->id) return Error::changed;
    return Location{std::move(*dir), leaf, *facts};
}

}  // namespace kesto
