#include "heap.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/mman.h>

namespace kesto {

namespace {

// Copies run several times faster into and out of page-aligned buffers.
constexpr std::size_t kBlockAlignment = 4096;
// The copies hold one block at a time; a few more leave room for callers
// that hold two while they move from one to the next.
constexpr std::size_t kMaxBlocks = 8;

std::size_t aligned(std::size_t bytes) { return (bytes + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment; }

struct Span {
    std::size_t at = 0;  // from the arena's start
    std::size_t size = 0;
};

// The arena and the blocks carved from it, sorted by position. The mapping
// is made once and kept: its pages are touched once and then reused, so that
// obtaining and releasing blocks costs no system call and no page fault.
struct Arena {
    DWORD capacity = heap::kDefaultCapacity;
    DWORD held = 0;
    DWORD peak = 0;
    BYTE* base = nullptr;
    std::size_t length = 0;
    std::array<Span, kMaxBlocks> blocks{};
    std::size_t count = 0;

    // Every block starts on a page of its own, so alignment may cost a page a block.
    std::size_t wanted_length() const { return aligned(capacity) + kMaxBlocks * kBlockAlignment; }

    bool reserve() {
        if (base != nullptr && length >= wanted_length()) return true;
        if (count > 0) return base != nullptr;
        if (base != nullptr) ::munmap(base, length);
        base = nullptr;
        void* p = ::mmap(nullptr, wanted_length(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        base = static_cast<BYTE*>(p);
        length = wanted_length();
        return true;
    }

    std::size_t index_of(const BYTE* data) const {
        const auto at = static_cast<std::size_t>(data - base);
        std::size_t i = 0;
        while (blocks[i].at != at) ++i;
        return i;
    }
    // The first free place of `size` bytes, or length when there is none.
    std::size_t find_room(std::size_t size) const {
        std::size_t from = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (blocks[i].at - from >= size) return from;
            from = aligned(blocks[i].at + blocks[i].size);
        }
        return length - from >= size ? from : length;
    }
    // Room for block `i` to grow to `size` where it stands.
    bool fits_in_place(std::size_t i, std::size_t size) const {
        const std::size_t limit = i + 1 < count ? blocks[i + 1].at : length;
        return limit - blocks[i].at >= size;
    }
    void insert(Span s) {
        std::size_t i = 0;
        while (i < count && blocks[i].at < s.at) ++i;
        std::move_backward(blocks.begin() + static_cast<std::ptrdiff_t>(i),
                           blocks.begin() + static_cast<std::ptrdiff_t>(count), blocks.begin() + static_cast<std::ptrdiff_t>(count + 1));
        blocks[i] = s;
        ++count;
    }
    void erase(std::size_t i) {
        std::move(blocks.begin() + static_cast<std::ptrdiff_t>(i + 1), blocks.begin() + static_cast<std::ptrdiff_t>(count),
                  blocks.begin() + static_cast<std::ptrdiff_t>(i));
        --count;
    }
    void note_held(DWORD now) {
        held = now;
        peak = std::max(peak, now);
    }
};

Arena& arena() {
    static Arena a;
    return a;
}

}  // namespace

namespace heap {
void set_capacity(DWORD bytes) { arena().capacity = bytes; }
DWORD capacity() { return arena().capacity; }
DWORD free_memory() {
    const Arena& a = arena();
    return a.held < a.capacity ? a.capacity - a.held : 0;
}
DWORD peak_held() { return arena().peak; }
void reset_peak() { arena().peak = arena().held; }
}  // namespace heap

HeapBlock HeapBlock::obtain(DWORD bytes, Fill fill) {
    HeapBlock block;
    block.resize(bytes, fill);
    return block;
}

bool HeapBlock::resize(DWORD bytes, Fill fill) {
    Arena& a = arena();
    if (bytes == size_) return true;
    if (bytes == 0) {
        release();
        return true;
    }
    if ((bytes > size_ && bytes - size_ > heap::free_memory()) || !a.reserve()) {
        release();
        return false;
    }
    const DWORD kept = fill == Fill::zeros ? std::min(bytes, size_) : 0;
    BYTE* moved = nullptr;
    const std::size_t index = held() ? a.index_of(data_) : 0;
    if (held() && a.fits_in_place(index, bytes)) {
        a.blocks[index].size = bytes;
        moved = data_;
    } else {
        // Placed before the old block is let go, so the kept bytes can move.
        // A new block needs a free slot; a moved one reuses its own.
        const std::size_t at = held() || a.count < kMaxBlocks ? a.find_room(bytes) : a.length;
        if (at == a.length) {
            release();
            return false;
        }
        moved = a.base + at;
        if (kept > 0) std::memcpy(moved, data_, kept);
        if (held()) a.erase(index);
        a.insert(Span{at, bytes});
    }
    if (fill == Fill::zeros) std::memset(moved + kept, 0, bytes - kept);
    data_ = moved;
    a.note_held(a.held - size_ + bytes);
    size_ = bytes;
    return true;
}

void HeapBlock::release() {
    if (data_ == nullptr) return;
    Arena& a = arena();
    a.erase(a.index_of(data_));
    a.note_held(a.held - size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace kesto
