#include "platform/names.hpp"

#include <winternl.h>

#include <optional>

#include "platform/host_names.hpp"
#include "platform/windows/windows.hpp"

namespace kesto {

using windows::adopt;
using windows::handle_of;
using windows::kShareAll;
using windows::last_error;
using windows::OpenHow;

namespace {

// The OEM code page of this system, where it has one byte a character, each
// of bytes 0x80-0xFF one of them.
std::optional<OemUpperHalf> system_oem_upper_half() {
    const UINT page = ::GetOEMCP();
    CPINFO info{};
    if (!::GetCPInfo(page, &info) || info.MaxCharSize != 1) return std::nullopt;
    OemUpperHalf half{};
    for (std::size_t i = 0; i < half.size(); ++i) {
        const char byte = static_cast<char>(0x80 + i);
        wchar_t c = 0;
        if (::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &byte, 1, &c, 1) != 1) return std::nullopt;
        half[i] = c;
    }
    return half;
}

}  // namespace

// Windows' rules for names, and its OEM code page for the high bytes.
const HostNames& host_names() {
    static const std::optional<OemUpperHalf> oem = system_oem_upper_half();
    static const HostNames windows_names{true, oem ? &*oem : nullptr};
    return windows_names;
}

namespace windows {

Result<File> open_directory(const wchar_t* path) {
    File dir = adopt(::CreateFileW(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return last_error();
    return dir;
}

Result<File> open_at(const File& dir, const char* name, const OpenHow& how) {
    const auto wname = wide(name);
    if (!wname || wname->empty()) return Error::not_found;
    if (is_working_directory(dir)) {
        const DWORD flags = how.flags | (how.directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
        File file = adopt(::CreateFileW(wname->c_str(), how.access, how.share, nullptr, how.disposition,
                                        flags | how.attributes, nullptr));
        if (!file) return last_error();
        if (how.directory) {
            const auto facts = facts_from(handle_of(file));
            if (!facts) return facts.error();
            if (facts->kind != Kind::directory) return Error::not_a_directory;
        }
        return file;
    }
    // Relative to the directory's own handle: the name is looked up in that
    // directory, whatever has become of the path that led to it.
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(wname->c_str());
    text.Length = static_cast<USHORT>(wname->size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES where;
    InitializeObjectAttributes(&where, &text, OBJ_CASE_INSENSITIVE, handle_of(dir), nullptr);
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
    if (how.directory) options |= FILE_DIRECTORY_FILE;
    else if (!(how.flags & FILE_FLAG_BACKUP_SEMANTICS)) options |= FILE_NON_DIRECTORY_FILE;
    if (how.flags & FILE_FLAG_OPEN_REPARSE_POINT) options |= FILE_OPEN_REPARSE_POINT;
    IO_STATUS_BLOCK status{};
    HANDLE h = nullptr;
    const NTSTATUS result =
        ::NtCreateFile(&h, how.access | SYNCHRONIZE, &where, &status, nullptr, how.attributes, how.share,
                       how.disposition == CREATE_NEW ? FILE_CREATE : FILE_OPEN, options, nullptr, 0);
    if (result < 0) return error_of(::RtlNtStatusToDosError(result));
    return adopt(h);
}

std::optional<std::wstring> final_path(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

std::optional<std::wstring> path_in(const File& dir, std::string_view name) {
    auto leaf = wide(name);
    if (!leaf) return std::nullopt;
    if (is_working_directory(dir)) {
        std::wstring full(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = ::GetFullPathNameW(leaf->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
            if (n == 0) return std::nullopt;
            if (n < full.size()) {
                full.resize(n);
                return full;
            }
            full.resize(n + 1);
        }
    }
    auto path = final_path(handle_of(dir));
    if (!path) return std::nullopt;
    if (path->empty() || path->back() != L'\\') *path += L'\\';
    return *path + *leaf;
}

}  // namespace windows

namespace {

// For reading: others may read and write it (a log, say) but not remove or
// rename it while it is held, so a container stays the file it was.
constexpr DWORD kShareForReading = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What stands at the name, as itself.
const OpenHow kItself{FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT};

}  // namespace

const File& working_directory() {
    static const File cwd(windows::kWorkingDirectory);
    return cwd;
}

Result<Opened> open_for_reading(const File& dir, const char* name) {
    // A directory opens too, so that it is said to be one.
    auto file = windows::open_at(dir, name, {GENERIC_READ, kShareForReading, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS});
    if (!file) return file.error();
    auto facts = facts_of(*file);
    if (!facts) return facts.error();
    if (!facts->regular()) return Error::not_regular;
    return Opened{std::move(*file), *facts};
}

Result<Opened> open_stream_for_reading(const char* name) {
    auto file = windows::open_at(working_directory(), name,
                                 {GENERIC_READ, kShareForReading, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS});
    if (!file) return file.error();
    auto facts = facts_of(*file);
    if (!facts) return facts.error();
    return Opened{std::move(*file), *facts};
}

Result<FileFacts> look_up_for_reading(const File& dir, const char* name) {
    // Only an open for reading says whether the process may read it.
    auto opened = open_for_reading(dir, name);
    if (!opened) return opened.error();
    return opened->facts;
}

Result<FileFacts> look_up(const File& dir, const char* name) {
    auto file = windows::open_at(dir, name, kItself);
    if (!file) return file.error();
    return facts_of(*file);
}

Error look_up_for_directory(const File& dir, const char* name) {
    // Followed as any open follows it: a directory link leads to its target.
    auto file = windows::open_at(dir, name, {FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS});
    if (!file) return file.error();
    const auto facts = facts_of(*file);
    if (!facts) return facts.error();
    return facts->kind == Kind::directory ? Error::none : Error::not_a_directory;
}

Error may_write(const File& dir, const char* name, const FileFacts& found) {
    // Only the file found is asked about: what another process put at the
    // name since (a directory, say, which refuses the open) has changed it.
    const auto is_found = [&found](const Result<FileFacts>& facts) {
        return facts && facts->regular() && facts->id == found.id;
    };
    const auto facts = look_up(dir, name);
    if (!facts) return facts.error();
    if (!is_found(facts)) return Error::changed;
    // The read-only attribute refuses writes whoever asks, even where the
    // access check would let them through.
    if ((facts->permissions & 0222) == 0) return Error::permission;
    auto file = windows::open_at(dir, name,
                                 {FILE_WRITE_DATA, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT});
    if (file) return Error::none;
    return is_found(look_up(dir, name)) ? file.error() : Error::changed;
}

Result<File> open_in_place(const File& dir, const char* name, const FileId& expected) {
    auto file = windows::open_at(dir, name, {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT});
    if (!file) return file.error();
    const auto facts = facts_of(*file);
    if (!facts) return facts.error();
    if (!facts->regular() || facts->id != expected) return Error::changed;
    return file;
}

}  // namespace kesto
