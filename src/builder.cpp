#include "builder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.hpp"

namespace {

constexpr const char* kMemoryError = "\nMemory error!\nExitting...\n";

// Small directory writes gather here before they reach the disk.
constexpr std::size_t kContainerBufferSize = 64 * 1024;

[[noreturn]] void memory_failure() {
    std::fputs(kMemoryError, stdout);
    // exit() flushes and closes every stream, so the container keeps what
    // was written before.
    std::exit(1);
}

// Directory pass: one entry per listed name that opens as a regular file
// other than the container and fits the 32-bit fields. Returns the number
// of entries written. The first files stay open in `held`, as many as the
// descriptor limit allows, so the data pass copies them without opening
// them again.
WORD write_directory(DosTextReader& list, WORD nFiles, std::FILE* kesto, const FileId& kesto_id,
                     std::vector<Fd>& held) {
    const std::size_t budget = descriptor_budget(nFiles);
    held.reserve(budget);
    WORD entries = 0;
    std::uint64_t offset = 0;
    DosTextReader::Word word;
    for (WORD n = 0; n < nFiles; ++n) {
        if (!list.read_word(word)) break;  // every missing name is passed over alike
        // A longer word cannot be a member's name, and a cut-down copy of it
        // would name another file.
        if (word.too_long() || word.holds_nul) continue;
        FileFacts facts;
        Fd data = open_file_for_reading(word.text.data(), facts);
        if (!data || facts.id == kesto_id) continue;
        if (facts.length > kMaxFieldValue || offset + facts.length > kMaxFieldValue) continue;

        pakfile entry;
        set_name(entry, word.view());
        entry.offset = static_cast<DWORD>(offset);
        entry.size = static_cast<DWORD>(facts.length);
        const EntryBytes bytes = encode_entry(entry);
        write_all(kesto, bytes.data(), bytes.size());
        offset += facts.length;
        ++entries;
        if (held.size() < budget) held.push_back(std::move(data));  // held[n] is entry n's file
    }
    return entries;
}

// Data pass: the members come from the directory just written, so each one
// holds exactly the bytes its entry records, whatever the files did since.
void write_data_area(std::FILE* kesto, WORD entries, const FileId& kesto_id, std::vector<Fd>& held) {
    BlockReader directory(::fileno(kesto), entry_position(0));
    for (WORD n = 0; n < entries; ++n) {
        EntryBytes bytes;
        if (!directory.read_exact(bytes.data(), bytes.size())) return;  // it never reached the disk
        const pakfile entry = decode_entry(bytes);
        Fd data;
        if (n < held.size()) {
            data = std::move(held[n]);
        } else {
            FileFacts facts;
            data = open_file_for_reading(name_of(entry), facts);
            if (data && facts.id == kesto_id) data.reset();
        }
        append_file(data.get(), kesto, entry.size);
    }
}

}  // namespace

void append_file(int from, std::FILE* to, DWORD size) {
    if (size == 0) return;
    const DWORD buf_size = chunk_size(size, heap::free_memory());
    HeapBlock buffer = HeapBlock::obtain(buf_size);
    if (!buffer.held()) memory_failure();
    for (DWORD pos = 0; pos < size;) {
        const DWORD k = std::min(buf_size, size - pos);
        const std::size_t got = from >= 0 ? read_at(from, pos, buffer.data(), k) : 0;
        if (got < k) {
            // The file shrank or is gone: NULs keep the member at its size.
            std::memset(buffer.data() + got, 0, k - got);
            from = -1;
        }
        write_all(to, buffer.data(), k);
        pos += k;
    }
}

void build_kesto(LPBYTE kesto_name, LPBYTE list_name) {
    // Opened without emptying: a build that finds no usable list leaves an
    // existing container as it was.
    FileFacts kesto_facts;
    File kesto = open_for_update(kesto_name, kesto_facts);
    if (!kesto || list_name == nullptr) return;
    File list = open_for_reading(list_name);
    if (!list || file_id(list.get()) == kesto_facts.id) return;
    DosTextReader reader(list.get());
    const auto nFiles = reader.read_count();
    if (!nFiles) return;

    std::setvbuf(kesto.get(), nullptr, _IOFBF, kContainerBufferSize);
    if (kesto_facts.length > 0 && !empty_file(::fileno(kesto.get()))) return;
    const HeaderBytes header = encode_header(*nFiles);
    write_all(kesto.get(), header.data(), header.size());
    std::vector<Fd> held;
    const WORD entries = write_directory(reader, *nFiles, kesto.get(), kesto_facts.id, held);

    // The count must say how many entries there are, not how many names the
    // list promised.
    if (entries != *nFiles) {
        std::array<BYTE, kCountLength> count{};
        store_le16(count, entries);
        seek_to(kesto.get(), kCountOffset);
        write_all(kesto.get(), count.data(), count.size());
        seek_to(kesto.get(), data_area_position(entries));
    }
    std::fflush(kesto.get());
    write_data_area(kesto.get(), entries, kesto_facts.id, held);
}
