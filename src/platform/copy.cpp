#include "platform/copy.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <unistd.h>

#include "platform/facilities.hpp"
#include "platform/fd.hpp"

namespace kesto {

namespace {

constexpr std::uint64_t kNoMoreData = std::numeric_limits<std::uint64_t>::max();

// The next run of data of `fd` at or after `at`; nothing when the file
// system does not report holes.
struct Extent {
    std::uint64_t begin;
    std::uint64_t end;
};
std::optional<Extent> next_data(int fd, std::uint64_t at) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) return Extent{kNoMoreData, kNoMoreData};
        return std::nullopt;
    }
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return std::nullopt;
    return Extent{static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)};
}

}  // namespace

CopyResult copy_range(int from, std::uint64_t from_at, bool from_may_have_holes, int to, std::uint64_t to_at,
                      DWORD length, ShortRead policy, const HeapBlock& buffer) {
    const std::uint64_t buf_size = buffer.size();
    // The bytes of the range the source has, as far as is known before reading.
    std::uint64_t there = from >= 0 && buf_size > 0 ? length : 0;
    bool holes = false;
    if (there > 0 && from_may_have_holes && facilities().seek_data) {
        if (const auto facts = facts_of(from)) {
            holes = true;
            there = std::min(there, facts->length > from_at ? facts->length - from_at : 0);
        }
    }

    CopyResult result;
    std::uint64_t m = 0;        // how far into the range the copy is
    std::uint64_t written = 0;  // the end of what reached `to`
    Extent data{0, 0};
    while (m < there) {
        const std::uint64_t at = from_at + m;
        if (holes && at >= data.end) {
            const auto next = next_data(from, at);
            holes = next.has_value();  // holes no longer reported: a plain copy from here
            if (next) data = *next;
            if (next && data.begin > at) {
                m = std::min(there, data.begin - from_at);
                continue;
            }
        }
        std::uint64_t k = std::min(buf_size, there - m);
        if (holes) k = std::min(k, data.end - at);
        const std::size_t got = read_at(from, at, buffer.data(), static_cast<std::size_t>(k));
        if (got > 0 && !write_at(to, to_at + m, buffer.data(), got)) {
            result.write_failed = true;
            return result;
        }
        m += got;
        written = m;
        if (got < k) break;
    }
    result.short_read = m < length;
    // Holes skipped at the end, and padding, extend the destination.
    const std::uint64_t end = policy == ShortRead::pad_with_nuls ? length : m;
    if (end > written && ::ftruncate(to, static_cast<off_t>(to_at + end)) != 0) result.write_failed = true;
    return result;
}

}  // namespace kesto
