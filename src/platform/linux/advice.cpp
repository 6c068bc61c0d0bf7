/*
 * Asks the kernel to write out or drop a file's cached pages.
 */
#include <fcntl.h>

#include "platform/advice.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

bool start_write_out(const File& file, std::uint64_t at, std::uint64_t length) {
    // Starts the writes without waiting, so success does not mean durable.
    return ::sync_file_range(posix::fd_of(file), static_cast<off_t>(at), static_cast<off_t>(length),
                             SYNC_FILE_RANGE_WRITE) == 0;
}

// Length 0 means through the file's end; dirty pages stay cached.
void forget_cached(const File& file) { ::posix_fadvise(posix::fd_of(file), 0, 0, POSIX_FADV_DONTNEED); }

}  // namespace kesto
