#include "kesto/dos_text.hpp"

namespace kesto {

namespace {
constexpr int kEndOfText = 0x1A;
constexpr int kCarriageReturn = 0x0D;
}  // namespace

int DosText::get() {
    int c;
    do {
        if (ended_) return -1;
        c = bytes_.next_byte();
    } while (c == kCarriageReturn);
    if (c == kEndOfText || c < 0) {
        ended_ = true;
        return -1;
    }
    return c;
}

}  // namespace kesto
