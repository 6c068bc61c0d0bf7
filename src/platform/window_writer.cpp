/*
 * Bytes gather in the window between begin_ and used_, and write_window sends that span to the
 * file at base_ + begin_. append triggers it whenever the window fills, so a partly filled window
 * reaches the file only through a later flush. append_with_holes flushes first because copy_range
 * is handed the same window, then place_at sets the offsets past the copied range.
 */
#include "platform/window_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include "platform/fd.hpp"

namespace kesto {

WindowWriter::WindowWriter(int fd, const HeapBlock& window, std::uint64_t start, bool write_out)
    : fd_(fd), window_(window), write_out_(write_out) {
    place_at(start);
}

void WindowWriter::place_at(std::uint64_t position) {
    // With a 100-byte window, position 250 gives base_ 200 and begin_ and used_ 50: the first
    // write covers at most 50 bytes, later ones start at multiples of 100.
    base_ = position - position % window_.size();
    begin_ = used_ = static_cast<std::size_t>(position - base_);
}

bool WindowWriter::write_window() {
    const std::uint64_t at = base_ + begin_;
    const std::size_t length = used_ - begin_;
    if (length > 0 && !write_at(fd_, at, window_.data() + begin_, length)) return false;
    if (write_out_ && length > 0) {
        ::sync_file_range(fd_, static_cast<off_t>(at), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    }
    if (used_ == window_.size()) {
        base_ += window_.size();
        used_ = 0;
    }
    begin_ = used_;
    return true;
}

CopyResult WindowWriter::append(int from, DWORD size) {
    CopyResult result;
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size() - used_, size - done));
        BYTE* room = window_.data() + used_;
        // After one short read the source is not read again, so the remainder is zeros even if the
        // file grows meanwhile.
        const std::size_t got = from >= 0 && !result.short_read ? read_at(from, done, room, take) : 0;
        if (got < take) {
            std::memset(room + got, 0, take - got);
            result.short_read = true;
        }
        used_ += take;
        done += take;
        if (used_ == window_.size() && !write_window()) {
            result.write_failed = true;
            break;
        }
    }
    return result;
}

CopyResult WindowWriter::append_with_holes(int from, DWORD size) {
    const std::uint64_t at = base_ + used_;
    if (!flush()) return CopyResult{false, true};
    const CopyResult result = copy_range(from, 0, true, fd_, at, size, ShortRead::pad_with_nuls, window_);
    place_at(at + size);
    return result;
}

bool WindowWriter::flush() { return write_window(); }

}  // namespace kesto
