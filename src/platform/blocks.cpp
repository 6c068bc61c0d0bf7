/*
 * Batches small sequential transfers through fixed blocks, at file offsets the objects track in
 * next_. The reader refills once its block is drained; the writer sends a full block out only when
 * more bytes arrive, so the tail needs a final flush().
 */
#include "platform/blocks.hpp"

#include <algorithm>
#include <cstring>

#include "platform/fd.hpp"

namespace kesto {

bool BlockReader::read_exact(void* out, std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        if (begin_ == end_) {
            begin_ = 0;
            end_ = read_at(fd_, next_, block_.data(), block_.size());
            next_ += end_;
            if (end_ == 0) return false;
        }
        const std::size_t take = std::min(count, end_ - begin_);
        std::memcpy(to, block_.data() + begin_, take);
        begin_ += take;
        to += take;
        count -= take;
    }
    return true;
}

bool BlockWriter::write(const void* data, std::size_t count) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        if (used_ == block_.size() && !flush()) return false;
        const std::size_t take = std::min(count, block_.size() - used_);
        std::memcpy(block_.data() + used_, from, take);
        used_ += take;
        from += take;
        count -= take;
    }
    return true;
}

bool BlockWriter::flush() {
    if (used_ == 0) return true;
    if (!write_at(fd_, next_, block_.data(), used_)) return false;
    // Reached only on success: a failed write keeps block and offset, so another flush() repeats
    // the same bytes at the same place.
    next_ += used_;
    used_ = 0;
    return true;
}

}  // namespace kesto
