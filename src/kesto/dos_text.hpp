// Text read as DOS text mode reads it: every CR byte is dropped and a 0x1A
// byte ends the stream.
#pragma once

#include <cstddef>

#include "platform/block_reader.hpp"

namespace kesto {

class DosText {
public:
    // Reads `file` from its first byte (a pipe from where it stands).
    explicit DosText(const File& file) : bytes_(file, 0, kBlockSize) {}

    // The next byte, or -1 at the end of the text.
    int get();
    // Whether a read failed, rather than the text ending.
    bool failed() const { return bytes_.failed(); }

private:
    static constexpr std::size_t kBlockSize = 16 * 1024;
    BlockReader bytes_;
    bool ended_ = false;
};

}  // namespace kesto
