// POSIX.1-2008 has no way to ask where a file's holes are: they are found
// by their bytes instead, as a sparse copy finds them. A whole block of
// zeros in a file that may have holes reads as a hole; the bytes copied are
// the same either way.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/facilities.hpp"
#include "platform/file.hpp"

namespace kesto {

namespace {

// The holes worth keeping: whole blocks of a file system.
constexpr std::uint64_t kBlock = 4096;
// Read at a time; a run of data is reported in pieces of at most this, so
// that no byte is read ahead far from where it is copied.
constexpr std::size_t kScan = 64 * 1024;
// Off the stack.
std::array<char, kScan> g_scan;

bool all_zero(const char* bytes, std::size_t count) {
    return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

}  // namespace

std::optional<Extent> next_data(const File& file, std::uint64_t at) {
    if (!facilities().seek_data) return std::nullopt;
    std::optional<std::uint64_t> begin;
    std::uint64_t position = at;
    while (true) {
        // Up to a block boundary, so that the blocks below are the file system's.
        const std::uint64_t until = (position / kBlock + kScan / kBlock) * kBlock;
        const auto wanted = static_cast<std::size_t>(until - position);
        const auto read = read_at(file, position, g_scan.data(), wanted);
        if (!read) return std::nullopt;  // read whole, as a plain copy does
        const std::size_t got = *read;
        for (std::size_t offset = 0; offset < got;) {
            const std::uint64_t here = position + offset;
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>((here / kBlock + 1) * kBlock - here, got - offset));
            // A block cut short (by where the copy starts or the file ends) is data.
            const bool hole = length == kBlock && all_zero(g_scan.data() + offset, length);
            if (!begin && !hole) begin = here;
            if (begin && hole) return Extent{*begin, here};
            offset += length;
        }
        position += got;
        if (got < wanted) {  // the end of the file
            if (begin) return Extent{*begin, position};
            return Extent{kNoMoreData, kNoMoreData};
        }
        if (begin && position - *begin >= kScan) return Extent{*begin, position};
    }
}

}  // namespace kesto
