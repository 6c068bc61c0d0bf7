#include "platform/block_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace kesto {

BlockReader::BlockReader(const File& file, std::uint64_t start, std::size_t block_size)
    : file_(file), next_(start), block_(new (std::nothrow) std::uint8_t[block_size]), size_(block_ ? block_size : 0) {}

bool BlockReader::refill() {
    begin_ = end_ = 0;
    if (!block_) return false;
    const auto got = read_at(file_, next_, block_.get(), size_);
    if (!got) failed_ = got.error();
    end_ = got ? *got : 0;
    next_ += end_;
    return end_ > 0;
}

bool BlockReader::read_exact(void* out, std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(out);
    if (!block_) {
        const auto got = read_at(file_, next_, to, count);
        if (!got) failed_ = got.error();
        next_ += got ? *got : 0;
        return got && *got == count;
    }
    while (count > 0) {
        if (begin_ == end_ && !refill()) return false;
        const std::size_t take = std::min(count, end_ - begin_);
        std::memcpy(to, block_.get() + begin_, take);
        begin_ += take;
        to += take;
        count -= take;
    }
    return true;
}

int BlockReader::next_byte() {
    std::uint8_t c = 0;
    return read_exact(&c, 1) ? c : -1;
}

const std::uint8_t* BlockReader::view(std::uint64_t at, std::size_t count) {
    if (count > size_) return nullptr;
    if (holds(at, count)) return block_.get() + (at - (next_ - end_));
    next_ = at;
    refill();
    return end_ >= count ? block_.get() : nullptr;
}

}  // namespace kesto
