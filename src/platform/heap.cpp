#include "platform/heap.hpp"

#include <cstring>
#include <new>

namespace kesto {

namespace {

// Page-aligned (copies run several times faster so), taken once and reused:
// obtaining and releasing the block then costs no call and no page fault.
constexpr std::size_t kPage = 4096;

struct Arena {
    DWORD capacity = heap::kDefaultCapacity;
    DWORD held = 0;     // the size of the block given out
    bool given = false;
    BYTE* base = nullptr;
    std::size_t length = 0;

    bool ready() {
        if (base != nullptr && length >= capacity) return true;
        release_base();
        length = (std::size_t{capacity} + kPage - 1) / kPage * kPage;
        // Aligned new rather than aligned_alloc, which not every C library has.
        base = static_cast<BYTE*>(::operator new(length == 0 ? kPage : length, std::align_val_t{kPage}, std::nothrow));
        if (base == nullptr) length = 0;
        return base != nullptr;
    }
    void release_base() {
        if (base != nullptr) ::operator delete(base, std::align_val_t{kPage});
        base = nullptr;
    }
    ~Arena() { release_base(); }
};

Arena& arena() {
    static Arena a;
    return a;
}

}  // namespace

namespace heap {
DWORD free_memory() {
    const Arena& a = arena();
    return a.held < a.capacity ? a.capacity - a.held : 0;
}
void set_capacity(DWORD bytes) {
    if (!arena().given) arena().capacity = bytes;
}
DWORD capacity() { return arena().capacity; }
}  // namespace heap

HeapBlock HeapBlock::obtain(DWORD bytes) {
    HeapBlock block;
    block.resize(bytes);
    return block;
}

bool HeapBlock::resize(DWORD bytes) {
    Arena& a = arena();
    if (bytes == size_ && held()) return true;
    if (bytes == 0) {
        release();
        return true;
    }
    const DWORD room = heap::free_memory() + (held() ? size_ : 0);
    if ((!held() && a.given) || bytes > room || !a.ready()) {
        release();
        return false;
    }
    // The one block always starts at the arena's start: a resize keeps its bytes.
    const DWORD kept = held() ? size_ : 0;
    if (bytes > kept) std::memset(a.base + kept, 0, bytes - kept);
    data_ = a.base;
    size_ = bytes;
    a.given = true;
    a.held = bytes;
    return true;
}

void HeapBlock::release() {
    if (data_ == nullptr) return;
    arena().given = false;
    arena().held = 0;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace kesto
