// The one table from GetLastError codes to the tool's words.
#include "platform/windows/windows.hpp"

namespace kesto::windows {

namespace {
// Codes that mingw-w64's headers lack.
constexpr DWORD kStoppedOnSymlink = 681;
constexpr DWORD kDiskQuotaExceeded = 1295;
}  // namespace

// Takes the code as an argument, so that a caller such as read_at can test it before translating
// it.
Error error_of(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return Error::none;
        // No file can have a name Windows calls invalid.
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME:
            return Error::not_found;
        case ERROR_DIRECTORY: return Error::not_a_directory;  // a file where a directory must be
        case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return Error::exists;
        // A file that another process holds open or locked also counts as permission, so callers
        // cannot tell a passing conflict from a lasting denial.
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
            return Error::permission;
        case ERROR_WRITE_PROTECT: return Error::read_only;
        case ERROR_CANT_RESOLVE_FILENAME: case kStoppedOnSymlink: return Error::link;
        case ERROR_NOT_SAME_DEVICE: return Error::outside;
        case ERROR_NOT_SUPPORTED: case ERROR_CALL_NOT_IMPLEMENTED: case ERROR_INVALID_FUNCTION:
            return Error::unsupported;
        case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return Error::no_space;
        case kDiskQuotaExceeded: return Error::quota;
        case ERROR_TOO_MANY_OPEN_FILES: return Error::too_many_open;
        case ERROR_NO_SYSTEM_RESOURCES: case ERROR_NONPAGED_SYSTEM_RESOURCES: case ERROR_PAGED_SYSTEM_RESOURCES:
            return Error::too_many_system;
        case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: case ERROR_COMMITMENT_LIMIT: return Error::no_memory;
        case ERROR_CRC: case ERROR_IO_DEVICE: case ERROR_SECTOR_NOT_FOUND: case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT: case ERROR_GEN_FAILURE: case ERROR_NOT_READY:
            return Error::io;
        case ERROR_FILE_TOO_LARGE: return Error::too_large;
        // Unlisted codes remain failures. ERROR_HANDLE_EOF and ERROR_BROKEN_PIPE would land here,
        // so read_at treats them as the end of input first.
        default: return Error::other;
    }
}

// Must directly follow the failed call, since later system calls on the thread may overwrite the
// code. Where the code can be 0, test it first, as facts_from does: 0 translates to Error::none.
Error last_error() { return error_of(::GetLastError()); }

}  // namespace kesto::windows
