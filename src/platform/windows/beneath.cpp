// A member's directory parts, opened one by one relative to the directory
// before, each as itself: a reparse point (a junction, a symbolic link, a
// mount point) is refused, and every directory reached must still lie
// beneath the root by its full path, which also catches what a system
// shows as a plain directory though it leads elsewhere.
#include <string>

#include "platform/names.hpp"
#include "platform/path_parts.hpp"
#include "platform/windows/windows.hpp"

namespace kesto {

namespace {

// Whether `path` is `root` or lies beneath it; Windows compares names without case.
bool beneath(const std::wstring& path, const std::wstring& root) {
    if (path.size() <= root.size()) return false;
    const bool separated = root.back() == L'\\' || path[root.size()] == L'\\';
    return separated && ::CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                                               static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Result<File> open_directory_beneath(const File& root, std::string_view path) {
    const windows::OpenHow how{FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, windows::kShareAll,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               FILE_ATTRIBUTE_NORMAL, true};
    Result<File> top = Error::other;
    if (windows::is_working_directory(root)) {
        top = windows::open_directory(L".");
    } else {
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), windows::handle_of(root), ::GetCurrentProcess(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            return windows::last_error();
        top = windows::adopt(copy);
    }
    if (!top) return top.error();
    const auto root_path = windows::final_path(windows::handle_of(*top));
    if (!root_path) return windows::last_error();
    File here = std::move(*top);
    while (const auto part = next_path_part(path)) {
        if (*part == "..") return Error::outside;
        auto next = windows::open_at(here, part->c_str(), how);
        if (!next) return next.error();
        const auto facts = facts_of(*next);
        if (!facts) return facts.error();
        if (facts->link()) return Error::link;
        if (facts->kind != Kind::directory) return Error::not_a_directory;
        const auto reached = windows::final_path(windows::handle_of(*next));
        if (!reached) return windows::last_error();
        if (!beneath(*reached, *root_path)) return Error::outside;
        here = std::move(*next);
    }
    return here;
}

}  // namespace kesto
