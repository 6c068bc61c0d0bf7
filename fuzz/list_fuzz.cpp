// The list reader on arbitrary bytes, against a plain model of list text
// (DOS bytes, or Unicode after a mark): the count, every word's kept bytes,
// its whole length, its NUL, its letters the container cannot store and
// how it was written; and the same read stopped halfway.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "kesto/list_file.hpp"
#include "list_model.hpp"

namespace {

// A file over `bytes`, read from its start.
kesto::File file_of(const std::string& bytes) {
    const int fd = ::memfd_create("list", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    return kesto::File(fd);
}

// The reader keeping `kept` bytes of each word against the model; with a
// bound, reading stops there, and says so where the text went on.
void check_reading(const kesto::File& file, const fuzz::ModelList& expected, std::size_t kept,
                   std::optional<std::uint64_t> bound = std::nullopt, bool stops = false) {
    kesto::ListReader reader(file, kept);
    if (bound) reader.stop_after(*bound);
    const auto count = reader.read_count();
    FUZZ_CHECK(count == expected.count);
    if (!count) return;
    FUZZ_CHECK(reader.unicode() == expected.unicode);
    kesto::ListReader::Word w;
    for (std::size_t i = 0; i < expected.words.size(); ++i) {
        const std::string& word = expected.words[i];
        const std::u32string& letters = expected.letters[i];
        FUZZ_CHECK(reader.read_word(w));
        FUZZ_CHECK(w.text == word.substr(0, kept));
        FUZZ_CHECK(w.length == letters.size());
        FUZZ_CHECK(w.holds_nul == (word.find('\0') != std::string::npos));
        FUZZ_CHECK(w.unstorable == expected.unstorable[i]);
        FUZZ_CHECK(w.written == (expected.unicode ? fuzz::utf8_of(letters.substr(0, kept)) : word.substr(0, kept)));
    }
    FUZZ_CHECK(!reader.read_word(w));
    FUZZ_CHECK(!reader.failed());
    FUZZ_CHECK(reader.stopped() == stops);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const kesto::File file = file_of(bytes);
    const fuzz::ModelList expected = fuzz::read_list(bytes);
    // As a name (12 bytes) and as a message shows a listed word (64).
    check_reading(file, expected, 12);
    check_reading(file, expected, 64);
    // Stopped halfway, it reads as the first half would: stopped where more
    // followed, unless a DOS list ended at its 0x1A before.
    const std::size_t half = size / 2;
    const std::string first_half = bytes.substr(0, half);
    const fuzz::ModelList halved = fuzz::read_list(first_half);
    const bool ended_early = !halved.unicode && first_half.find('\x1A') != std::string::npos;
    check_reading(file, halved, 12, half, half < size && !ended_early);
    return 0;
}
