#include "kesto/heap.hpp"

#include <algorithm>
#include <new>

namespace kesto {

namespace {

DWORD g_capacity = heap::kDefaultCapacity;
DWORD g_held = 0;  // the sizes of the blocks given out, added up

}  // namespace

namespace heap {
DWORD free_memory() { return g_held < g_capacity ? g_capacity - g_held : 0; }
void set_capacity(DWORD bytes) {
    if (g_held == 0) g_capacity = bytes;
}
DWORD capacity() { return g_capacity; }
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
    if (bytes > heap::free_memory() + size_) {
        release();
        return false;
    }
    std::unique_ptr<BYTE[]> grown(fill == Fill::zeros ? new (std::nothrow) BYTE[bytes]() : new (std::nothrow) BYTE[bytes]);
    if (grown == nullptr) {
        release();
        return false;
    }
    std::copy_n(data_.get(), std::min(bytes, size_), grown.get());
    g_held = g_held - size_ + bytes;
    data_ = std::move(grown);
    size_ = bytes;
    return true;
}

void HeapBlock::release() {
    if (!held()) return;
    g_held -= size_;
    data_.reset();
    size_ = 0;
}

}  // namespace kesto
