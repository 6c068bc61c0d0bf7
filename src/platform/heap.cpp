#include "platform/heap.hpp"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace kesto {

namespace {

// The arena and the one block carved from its start. The mapping is made
// once and kept (page-aligned, as copies run several times faster so): its
// pages are touched once and then reused, so obtaining and releasing a block
// costs no system call and no page fault.
struct Arena {
    DWORD capacity = heap::kDefaultCapacity;
    DWORD held = 0;
    DWORD peak = 0;
    bool in_use = false;
    BYTE* base = nullptr;
    std::size_t length = 0;

    bool reserve() {
        if (base != nullptr && length >= capacity) return true;
        if (base != nullptr) ::munmap(base, length);
        base = nullptr;
        void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        base = static_cast<BYTE*>(p);
        length = capacity;
        return true;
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
void set_capacity(DWORD bytes) {
    if (!arena().in_use) arena().capacity = bytes;
}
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
    if (bytes == size_ && held()) return true;
    if (bytes == 0) {
        release();
        return true;
    }
    const DWORD room = held() ? heap::free_memory() + size_ : heap::free_memory();
    if ((!held() && a.in_use) || bytes > room || !a.reserve()) {
        release();
        return false;
    }
    // The one block always starts at the arena's start: a resize keeps its bytes.
    const DWORD kept = held() ? std::min(bytes, size_) : 0;
    if (fill == Fill::zeros) std::memset(a.base + kept, 0, bytes - kept);
    data_ = a.base;
    a.in_use = true;
    a.note_held(bytes);
    size_ = bytes;
    return true;
}

void HeapBlock::release() {
    if (data_ == nullptr) return;
    Arena& a = arena();
    a.in_use = false;
    a.note_held(0);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace kesto
