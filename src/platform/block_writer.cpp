#include "platform/block_writer.hpp"

#include <algorithm>
#include <cstring>

#include "platform/advice.hpp"

namespace kesto {

BlockWriter::BlockWriter(const File& file, std::span<std::uint8_t> buffer, std::uint64_t start, bool write_out)
    : file_(file), buffer_(buffer), write_out_(write_out), reached_(start) {
    place_at(start);
}

void BlockWriter::place_at(std::uint64_t position) {
    base_ = position - position % buffer_.size();
    begin_ = used_ = static_cast<std::size_t>(position - base_);
}

Error BlockWriter::write_block() {
    const std::uint64_t at = base_ + begin_;
    const std::size_t length = used_ - begin_;
    if (length > 0) {
        if (const Error e = write_at(file_, at, buffer_.data() + begin_, length); e != Error::none) return e;
        if (write_out_) write_out_ = start_write_out(file_, at, length);
        if (on_written) on_written(length);
        reached_ = std::max(reached_, at + length);
    }
    if (used_ == buffer_.size()) {
        base_ += buffer_.size();
        used_ = 0;
    }
    begin_ = used_;
    return Error::none;
}

Error BlockWriter::write(const void* data, std::size_t count) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const std::size_t take = std::min(count, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, from, take);
        used_ += take;
        from += take;
        count -= take;
        if (used_ == buffer_.size())
            if (const Error e = write_block(); e != Error::none) return e;
    }
    return Error::none;
}

Result<std::uint64_t> BlockWriter::copy_from(const File* from, std::uint64_t from_at, bool from_may_have_holes,
                                             std::uint32_t length, ShortRead policy, Beyond* beyond) {
    if (beyond != nullptr) *beyond = Beyond::unknown;
    read_error_ = Error::none;
    // The bytes of the range the source has, as far as is known before reading.
    std::uint64_t there = from != nullptr ? length : 0;
    std::optional<Extent> data;  // the source's run of data at hand, where it reports holes
    if (there > 0 && from_may_have_holes) {
        if (const auto facts = facts_of(*from)) {
            there = std::min(there, facts->length > from_at ? facts->length - from_at : 0);
            data = next_data(*from, from_at);
            if (beyond != nullptr) *beyond = facts->length > from_at + length ? Beyond::more : Beyond::none;
        }
    }
    // The last read asks for one byte more, where the buffer has room for
    // it, so that a source longer than the range is seen without a call of
    // its own; the byte is not kept.
    const bool probe = beyond != nullptr && *beyond == Beyond::unknown && from != nullptr;
    std::uint64_t done = 0;  // how far into the range the copy is
    while (done < there) {
        const std::uint64_t at = from_at + done;
        if (data && at >= data->end) data = next_data(*from, at);  // holes no longer reported: a plain copy
        if (data && data->begin > at) {
            // A hole: what the buffer holds goes out, and the hole is passed over.
            if (const Error e = write_block(); e != Error::none) return e;
            const std::uint64_t skip = std::min(data->begin - at, there - done);
            place_at(position() + skip);
            done += skip;
            continue;
        }
        std::uint64_t take = std::min<std::uint64_t>(buffer_.size() - used_, there - done);
        if (data) take = std::min(take, data->end - at);
        const bool last = done + take == length && used_ + take < buffer_.size();
        const std::uint64_t ask = probe && last ? take + 1 : take;
        const auto read = read_at(*from, at, buffer_.data() + used_, static_cast<std::size_t>(ask));
        if (!read) read_error_ = read.error();
        std::size_t got = read ? *read : 0;
        if (probe && last && read) *beyond = got > take ? Beyond::more : Beyond::none;
        got = std::min<std::size_t>(got, static_cast<std::size_t>(take));
        used_ += got;
        done += got;
        if (used_ == buffer_.size())
            if (const Error e = write_block(); e != Error::none) return e;
        if (got < take) break;  // the source ended early
    }
    const std::uint64_t had = done;
    if (probe && had < length) *beyond = Beyond::none;  // it ended within the range
    while (policy == ShortRead::pad_with_nuls && done < length) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - used_, length - done));
        std::memset(buffer_.data() + used_, 0, take);
        used_ += take;
        done += take;
        if (used_ == buffer_.size())
            if (const Error e = write_block(); e != Error::none) return e;
    }
    return had;
}

Error BlockWriter::flush() {
    if (const Error e = write_block(); e != Error::none) return e;
    // Holes passed over at the end still belong to the file.
    if (position() > reached_) {
        if (const Error e = set_length(file_, position()); e != Error::none) return e;
        reached_ = position();
    }
    return Error::none;
}

}  // namespace kesto
