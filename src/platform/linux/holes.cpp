/*
 * Finds the next data run by two seeks, which move the descriptor's own offset.
 */
#include <cerrno>
#include <unistd.h>

#include "platform/facilities.hpp"
#include "platform/file.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

std::optional<Extent> next_data(const File& file, std::uint64_t at) {
    if (!facilities().seek_data) return std::nullopt;
    const int fd = posix::fd_of(file);
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
        // ENXIO also comes when `at` is at or past the file's end.
        if (errno == ENXIO) return Extent{kNoMoreData, kNoMoreData};
        return std::nullopt;
    }
    // The file's end counts as a hole: 100 bytes without holes, asked from 0, give {0, 100}.
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return std::nullopt;
    return Extent{static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)};
}

}  // namespace kesto
