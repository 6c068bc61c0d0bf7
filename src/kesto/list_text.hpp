// The list's text, in whichever form the shell that made it writes: DOS
// bytes (every CR dropped, a 0x1A byte ends it), or, after a byte-order
// mark, UTF-8 or UTF-16 (little- or big-endian), whose letters become the
// code page 437 bytes a container stores, as on DOS.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/block_reader.hpp"

namespace kesto {

class ListText {
public:
    // Reads `file` from its first byte (a pipe from where it stands).
    explicit ListText(const File& file) : bytes_(file, 0, kBlockSize) {}

    static constexpr int kEnd = -1;
    // DOS text's own bytes: a CR is dropped, an end-of-text byte ends it.
    static constexpr int kCarriageReturn = 0x0D;
    static constexpr int kEndOfText = 0x1A;
    // A letter code page 437 lacks, or bytes that are no letter at all.
    static constexpr int kUnstorable = 256;
    struct Letter {
        int stored = kEnd;     // the byte stored for it (0-255), kUnstorable, or kEnd
        char32_t written = 0;  // what the list holds: a code point, or the DOS byte itself
    };
    // The next letter (CR is dropped in every form).
    Letter get();
    // Whether the list began with a mark, so that its letters are Unicode.
    bool unicode() const { return form_ != Form::dos && form_ != Form::unknown; }
    // From now on at most `bytes` more bytes are read; the text then ends.
    void stop_after(std::uint64_t bytes) {
        limit_ = bytes_read_ + std::min(bytes, std::numeric_limits<std::uint64_t>::max() - bytes_read_);
    }
    // Whether the text ended at that bound rather than at its own end.
    bool stopped() const { return stopped_; }
    // Whether a read failed, rather than the text ending.
    bool failed() const { return bytes_.failed(); }

private:
    enum class Form { unknown, dos, utf8, utf16le, utf16be };
    static constexpr std::size_t kBlockSize = 16 * 1024;

    int byte();
    void unread(int b) { held_[held_count_++] = b; }
    Form read_mark();
    char32_t next_utf8();
    char32_t next_utf16();
    int unit16();

    BlockReader bytes_;
    Form form_ = Form::unknown;
    int held_[3] = {};  // bytes read ahead, given back last first
    std::size_t held_count_ = 0;
    int held_unit_ = -1;  // a UTF-16 unit read ahead
    bool ended_ = false;
    bool stopped_ = false;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace kesto
