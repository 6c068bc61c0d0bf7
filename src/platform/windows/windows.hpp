// What the Windows backend's files share: handles, the error table, wide
// names, opening relative to a directory, and the table of staged names that
// a Ctrl-C must remove.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file.hpp"

namespace kesto::windows {

// The tool's word for a GetLastError code.
Error error_of(DWORD code);
// The tool's word for GetLastError() as it stands.
Error last_error();

inline HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }
inline File adopt(HANDLE h) {
    return h == INVALID_HANDLE_VALUE || h == nullptr ? File() : File(reinterpret_cast<File::Native>(h));
}

// A handle held by someone else, seen as a File for the length of a call.
struct Borrowed {
    File file;
    explicit Borrowed(File::Native native) : file(native) {}
    ~Borrowed() { file.release(); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
};

// The working directory's handle owns nothing: a name relative to it is
// resolved as the Win32 calls resolve names, against the current directory,
// whichever that is when the call is made.
inline constexpr File::Native kWorkingDirectory = -2;
inline bool is_working_directory(const File& dir) { return dir.native() == kWorkingDirectory; }

// Names cross the interface in UTF-8; what Windows holds in UTF-16 comes
// back whole, a lone surrogate included (encoded as UTF-8 encodes any other
// code point). Nothing for bytes that are not such UTF-8.
std::optional<std::wstring> wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// How a file is opened, in CreateFileW's terms.
struct OpenHow {
    DWORD access;
    DWORD share;
    DWORD disposition;     // CREATE_NEW or OPEN_EXISTING
    DWORD flags = 0;       // FILE_FLAG_BACKUP_SEMANTICS, FILE_FLAG_OPEN_REPARSE_POINT
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    bool directory = false;  // only a directory will do
};
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// `name` in `dir`: resolved against the current directory for the working
// directory, else opened relative to the directory's handle (NtCreateFile),
// so that no other process can swap a directory on the way.
Result<File> open_at(const File& dir, const char* name, const OpenHow& how);
// A directory for the names in it.
Result<File> open_directory(const wchar_t* path);

// What the system tells of an open file: a reparse point that stands for
// another name (a link, a junction) is Kind::link when opened as itself.
Result<FileFacts> facts_from(HANDLE h);

// The full path of an open file or directory, in the \\?\ form.
std::optional<std::wstring> final_path(HANDLE h);
// The full path of `name` in `dir`, for the Win32 calls that take only paths.
std::optional<std::wstring> path_in(const File& dir, std::string_view name);

// Marks an open file (opened with DELETE) to go when its handle closes,
// however the process ends, or unmarks it.
bool mark_for_deletion(HANDLE h, bool marked);

// The staged files a Ctrl-C or a closing console must not leave behind. A
// staged file is marked delete-on-close while it is written; the table
// holds it from its creation to its commit, for the time it is not marked.
void remember_pending(const std::wstring& path);
void forget_pending(const std::wstring& path);
// Held while a commit unmarks and renames: the cleanup waits for it.
class PendingLock {
public:
    PendingLock();
    ~PendingLock();
    PendingLock(const PendingLock&) = delete;
    PendingLock& operator=(const PendingLock&) = delete;
};

}  // namespace kesto::windows
