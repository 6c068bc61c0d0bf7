#include "platform/heap.hpp"

#include "platform/pages.hpp"

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace kesto {

namespace {

// Page-aligned (copies run several times faster so), taken once and reused:
// obtaining and releasing a block then costs no call and no page fault.
constexpr std::size_t kPage = 4096;

std::size_t pages_for(DWORD bytes) { return (std::size_t{bytes} + kPage - 1) / kPage * kPage; }

// A place for one block, its memory kept between the blocks it holds.
struct Slot {
    BYTE* base = nullptr;
    std::size_t length = 0;
    bool given = false;

    bool fit(DWORD bytes) {
        if (base != nullptr && length >= bytes) return true;
        drop();
        length = pages_for(bytes);
        if (length == 0) length = kPage;
        base = static_cast<BYTE*>(take_pages(length));
        if (base == nullptr) length = 0;
        return base != nullptr;
    }
    void drop() {
        if (base != nullptr) give_back_pages(base, length);
        base = nullptr;
        length = 0;
    }
};

// Several blocks may be held at once (a break's copies run side by side);
// together they never exceed the capacity, and the memory kept for blocks
// given back stays within it too.
struct Arena {
    std::mutex lock;
    std::condition_variable given_back;  // a block was released
    unsigned waiting = 0;                // threads waiting for free memory
    DWORD capacity = heap::kDefaultCapacity;
    DWORD held = 0;  // the sizes of the blocks given out, added up
    std::array<Slot, HeapBlock::kMostBlocks> slots;

    DWORD free_now() const { return held < capacity ? capacity - held : 0; }
    bool any_given() const {
        for (const Slot& s : slots)
            if (s.given) return true;
        return false;
    }
    // A slot for a new block of `bytes`: one whose memory already fits, else
    // one whose memory is grown, after the memory of idle slots is given up
    // where keeping it would hold more than the capacity.
    Slot* take(DWORD bytes) {
        Slot* fits = nullptr;  // the idle slot of least memory that fits
        Slot* grow = nullptr;  // else the idle slot of most memory
        std::size_t kept = 0;
        for (Slot& s : slots) {
            kept += s.length;
            if (s.given) continue;
            if (s.base != nullptr && s.length >= bytes) {
                if (fits == nullptr || s.length < fits->length) fits = &s;
            } else if (grow == nullptr || s.length > grow->length) {
                grow = &s;
            }
        }
        Slot* slot = fits != nullptr ? fits : grow;
        if (slot == nullptr) return nullptr;
        if (slot == grow) {
            if (kept - grow->length + pages_for(bytes) > pages_for(capacity))
                for (Slot& s : slots)
                    if (!s.given && &s != grow) s.drop();
            if (!grow->fit(bytes)) return nullptr;
        }
        slot->given = true;
        return slot;
    }
    ~Arena() {
        for (Slot& s : slots) s.drop();
    }
};

Arena& arena() {
    static Arena a;
    return a;
}

}  // namespace

namespace heap {
DWORD free_memory() {
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.free_now();
}
void set_capacity(DWORD bytes) {
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!a.any_given()) a.capacity = bytes;
}
DWORD capacity() {
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.capacity;
}
}  // namespace heap

HeapBlock HeapBlock::obtain(DWORD bytes) {
    HeapBlock block;
    block.resize(bytes);
    return block;
}

bool HeapBlock::resize(DWORD bytes, Fill fill) {
    if (bytes == size_ && held()) return true;
    if (bytes == 0) {
        release();
        return true;
    }
    std::unique_lock<std::mutex> hold(arena().lock);
    if (place(bytes, fill)) return true;
    hold.unlock();
    release();
    return false;
}

bool HeapBlock::obtain_once_free(DWORD bytes, Fill fill) {
    if (held() || bytes == 0) return resize(bytes, fill);
    Arena& a = arena();
    std::unique_lock<std::mutex> hold(a.lock);
    if (bytes > a.capacity) return false;
    ++a.waiting;
    a.given_back.wait(hold, [&a, bytes] { return a.free_now() >= bytes; });
    --a.waiting;
    return place(bytes, fill);
}

bool HeapBlock::place(DWORD bytes, Fill fill) {
    Arena& a = arena();
    const DWORD room = a.free_now() + (held() ? size_ : 0);
    Slot* slot = held() ? &a.slots[slot_] : nullptr;
    if (bytes <= room && slot == nullptr) slot = a.take(bytes);
    if (bytes > room || slot == nullptr) return false;
    const DWORD kept = held() ? size_ : 0;
    if (slot->length < bytes) {
        // A held block that grows past its slot's memory moves, its bytes kept.
        Slot grown;
        if (!grown.fit(bytes)) return false;
        std::memcpy(grown.base, slot->base, kept);
        slot->drop();
        slot->base = std::exchange(grown.base, nullptr);
        slot->length = std::exchange(grown.length, 0);
    }
    if (bytes > kept && fill == Fill::zeros) std::memset(slot->base + kept, 0, bytes - kept);
    a.held = a.held - kept + bytes;
    data_ = slot->base;
    size_ = bytes;
    slot_ = static_cast<std::size_t>(slot - a.slots.data());
    return true;
}

void HeapBlock::release() {
    if (data_ == nullptr) return;
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    a.slots[slot_].given = false;
    a.held -= size_;
    data_ = nullptr;
    size_ = 0;
    if (a.waiting > 0) a.given_back.notify_all();
}

}  // namespace kesto
