#include "platform/file.hpp"

#include <algorithm>

#include "platform/windows/windows.hpp"

namespace kesto {

using windows::handle_of;
using windows::last_error;

// The working directory's handle (below 0) names it and owns nothing.
void File::reset() {
    if (native_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = kNone;
}

Error File::close() {
    const Native native = release();
    if (native < 0) return Error::none;
    return ::CloseHandle(reinterpret_cast<HANDLE>(native)) ? Error::none : last_error();
}

namespace windows {

Result<FileFacts> facts_from(HANDLE h) {
    FileFacts f;
    const DWORD type = ::GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_error();
        // A pipe is read front to back, as a list may be; the console or a device: Kind::other.
        if (type == FILE_TYPE_PIPE) f.kind = Kind::fifo;
        return f;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return last_error();
    // The volume serial number and the file index: st_ino is 0 on Windows.
    f.id = FileId{info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    f.kind = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::directory : Kind::regular;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Opened as itself: a reparse point that stands for another name is a link.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
            IsReparseTagNameSurrogate(tag.ReparseTag))
            f.kind = Kind::link;
    }
    f.length = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    // In units of 100 ns, from 1601: compared, never shown.
    f.modified = std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
    f.permissions = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    f.may_have_holes = (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    return f;
}

}  // namespace windows

Result<FileFacts> facts_of(const File& file) { return windows::facts_from(handle_of(file)); }

namespace {
// The most one call moves: a DWORD's worth, in round numbers.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

OVERLAPPED at_offset(std::uint64_t position) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}
}  // namespace

Result<std::size_t> read_at(const File& file, std::uint64_t position, void* buffer, std::size_t count) {
    const HANDLE h = handle_of(file);
    // A pipe (or the console) is read from where it stands, and gives what
    // its writer has written so far.
    const bool stream = ::GetFileType(h) != FILE_TYPE_DISK;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const auto want = static_cast<DWORD>(std::min(count - done, kMostPerCall));
        OVERLAPPED where = at_offset(position + done);
        DWORD got = 0;
        if (!::ReadFile(h, out + done, want, &got, stream ? nullptr : &where)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
            if (done == 0) return windows::error_of(e);
            break;
        }
        if (got == 0) break;
        done += got;
        if (stream) break;
    }
    return done;
}

Error write_at(const File& file, std::uint64_t position, const void* buffer, std::size_t count) {
    const HANDLE h = handle_of(file);
    const auto* in = static_cast<const char*>(buffer);
    while (count > 0) {
        const auto want = static_cast<DWORD>(std::min(count, kMostPerCall));
        OVERLAPPED where = at_offset(position);
        DWORD put = 0;
        if (!::WriteFile(h, in, want, &put, &where)) return last_error();
        if (put == 0) return Error::io;
        in += put;
        position += put;
        count -= put;
    }
    return Error::none;
}

Error set_length(const File& file, std::uint64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) ? Error::none
                                                                                               : last_error();
}

Error sync(const File& file) { return ::FlushFileBuffers(handle_of(file)) ? Error::none : last_error(); }

}  // namespace kesto
