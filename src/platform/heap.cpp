#include "platform/heap.hpp"

#include "platform/pages.hpp"

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace kesto {

namespace {

// Page-aligned (copies run several times faster so) and carved from one
// region taken once: obtaining and releasing a block costs no call and no
// page fault once a page has been used, and the memory the blocks touch stays
// within the capacity however their sizes vary, which blocks kept in
// mappings of their own did not.
constexpr std::size_t kPage = 4096;

std::size_t pages_for(std::uint32_t bytes) { return (std::size_t{bytes} + kPage - 1) / kPage; }

// A block's place in the region, in pages.
struct Place {
    std::size_t first = 0;
    std::size_t pages = 0;
    bool given = false;
};

// Several blocks may be held at once (a break's copies run side by side);
// together they never exceed the capacity.
struct Arena {
    std::mutex lock;
    std::condition_variable given_back;  // a block was released
    unsigned waiting = 0;                // threads waiting for free memory
    std::uint32_t capacity = heap::kDefaultCapacity;
    std::uint32_t held = 0;  // the sizes of the blocks given out, added up
    std::array<Place, HeapBlock::kMostBlocks> places;
    // The capacity in whole pages and a page for each block, as each may
    // leave part of its last page unused; taken when first needed. Only the
    // pages blocks touch are memory the process holds.
    std::uint8_t* region = nullptr;
    std::size_t region_pages = 0;

    std::uint32_t free_now() const { return held < capacity ? capacity - held : 0; }
    bool any_given() const {
        for (const Place& p : places)
            if (p.given) return true;
        return false;
    }
    bool have_region() {
        if (region != nullptr) return true;
        const std::size_t pages = pages_for(capacity) + HeapBlock::kMostBlocks;
        region = static_cast<std::uint8_t*>(take_pages(pages * kPage));
        region_pages = region != nullptr ? pages : 0;
        return region != nullptr;
    }
    void drop_region() {
        if (region != nullptr) give_back_pages(region, region_pages * kPage);
        region = nullptr;
        region_pages = 0;
    }
    // The lowest first page of `pages` free pages, the place `mine` (if any)
    // counted free; region_pages where none is.
    std::size_t first_fit(std::size_t pages, const Place* mine) const {
        std::size_t from = 0;
        for (;;) {
            // The given block nearest above `from` bounds the gap there.
            const Place* next = nullptr;
            for (const Place& p : places)
                if (p.given && &p != mine && p.first + p.pages > from && (next == nullptr || p.first < next->first))
                    next = &p;
            const std::size_t gap_end = next != nullptr ? next->first : region_pages;
            if (gap_end >= from && gap_end - from >= pages) return from;
            if (next == nullptr) return region_pages;
            from = next->first + next->pages;
        }
    }
    // A place not given, or null where kMostBlocks are held.
    Place* idle_place() {
        for (Place& p : places)
            if (!p.given) return &p;
        return nullptr;
    }
    // Whether a new block of `bytes` would find its place now.
    bool fits(std::uint32_t bytes) const {
        if (bytes > free_now()) return false;
        for (const Place& p : places)
            if (!p.given) return region == nullptr || first_fit(pages_for(bytes), nullptr) < region_pages;
        return false;
    }
    ~Arena() { drop_region(); }
};

Arena& arena() {
    static Arena a;
    return a;
}

}  // namespace

namespace heap {
std::uint32_t free_memory() {
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.free_now();
}
void set_capacity(std::uint32_t bytes) {
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    if (a.any_given() || bytes == a.capacity) return;
    a.drop_region();  // made again at the new size when first needed
    a.capacity = bytes;
}
std::uint32_t capacity() {
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.capacity;
}
}  // namespace heap

HeapBlock HeapBlock::obtain(std::uint32_t bytes) {
    HeapBlock block;
    block.resize(bytes);
    return block;
}

bool HeapBlock::resize(std::uint32_t bytes, Fill fill) {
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

bool HeapBlock::obtain_once_free(std::uint32_t bytes, Fill fill) {
    if (held() || bytes == 0) return resize(bytes, fill);
    Arena& a = arena();
    std::unique_lock<std::mutex> hold(a.lock);
    if (bytes > a.capacity) return false;
    ++a.waiting;
    a.given_back.wait(hold, [&a, bytes] { return a.fits(bytes); });
    --a.waiting;
    return place(bytes, fill);
}

bool HeapBlock::place(std::uint32_t bytes, Fill fill) {
    Arena& a = arena();
    const std::uint32_t kept = held() ? size_ : 0;
    if (bytes > a.free_now() + kept || !a.have_region()) return false;
    Place* mine = held() ? &a.places[slot_] : nullptr;
    Place* place = mine != nullptr ? mine : a.idle_place();
    if (place == nullptr) return false;
    const std::size_t pages = pages_for(bytes);
    std::size_t first = place->first;
    if (mine == nullptr || pages > mine->pages) {
        // A held block that grows past its pages moves to where it fits, its bytes kept.
        first = a.first_fit(pages, mine);
        if (first == a.region_pages) return false;
    }
    std::uint8_t* const to = a.region + first * kPage;
    if (mine != nullptr && to != data_) std::memmove(to, data_, kept);
    if (bytes > kept && fill == Fill::zeros) std::memset(to + kept, 0, bytes - kept);
    *place = Place{first, pages, true};
    a.held = a.held - kept + bytes;
    data_ = to;
    size_ = bytes;
    slot_ = static_cast<std::size_t>(place - a.places.data());
    return true;
}

void HeapBlock::release() {
    if (data_ == nullptr) return;
    Arena& a = arena();
    std::lock_guard<std::mutex> hold(a.lock);
    a.places[slot_].given = false;
    a.held -= size_;
    data_ = nullptr;
    size_ = 0;
    if (a.waiting > 0) a.given_back.notify_all();
}

}  // namespace kesto
