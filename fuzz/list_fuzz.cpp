// The list reader on arbitrary bytes, against a plain model of DOS text:
// the count, every word's kept bytes, its whole length and its NUL.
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

// The reader keeping `kept` bytes of each word against the model.
void check_reading(const kesto::File& file, const fuzz::ModelList& expected, std::size_t kept) {
    kesto::ListReader reader(file, kept);
    const auto count = reader.read_count();
    FUZZ_CHECK(count == expected.count);
    if (!count) return;
    kesto::ListReader::Word w;
    for (const std::string& word : expected.words) {
        FUZZ_CHECK(reader.read_word(w));
        FUZZ_CHECK(w.text == word.substr(0, kept));
        FUZZ_CHECK(w.length == word.size());
        FUZZ_CHECK(w.holds_nul == (word.find('\0') != std::string::npos));
    }
    FUZZ_CHECK(!reader.read_word(w));
    FUZZ_CHECK(!reader.failed());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const kesto::File file = file_of(bytes);
    const fuzz::ModelList expected = fuzz::read_list(bytes);
    // As a name (12 bytes) and as a message shows a listed word (64).
    check_reading(file, expected, 12);
    check_reading(file, expected, 64);
    return 0;
}
