// The runs of data of a sparse file, as NTFS reports them; a file without
// the sparse attribute has no holes to find.
#include "platform/file.hpp"
#include "platform/windows/windows.hpp"

#include <winioctl.h>

#include <algorithm>

namespace kesto {

std::optional<Extent> next_data(const File& file, std::uint64_t at) {
    const HANDLE h = windows::handle_of(file);
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE))
        return std::nullopt;
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    if (at >= length) return Extent{kNoMoreData, kNoMoreData};
    FILE_ALLOCATED_RANGE_BUFFER asked{};
    asked.FileOffset.QuadPart = static_cast<LONGLONG>(at);
    asked.Length.QuadPart = static_cast<LONGLONG>(length - at);
    FILE_ALLOCATED_RANGE_BUFFER first{};
    DWORD got = 0;
    // One range is all that is asked for: ERROR_MORE_DATA says there are more.
    if (!::DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first, sizeof first, &got, nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA)
        return std::nullopt;
    if (got < sizeof first) return Extent{kNoMoreData, kNoMoreData};
    const auto begin = static_cast<std::uint64_t>(first.FileOffset.QuadPart);
    return Extent{std::max(begin, at), begin + static_cast<std::uint64_t>(first.Length.QuadPart)};
}

}  // namespace kesto
