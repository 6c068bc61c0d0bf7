#include "breaker.hpp"

#include <algorithm>
#include <string_view>

#include "platform.hpp"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies one member into the file `entry` names.
void extract_member(int kesto, const FileId& kesto_id, std::uint64_t data_offset,
                    const pakfile& entry, HeapBlock& buffer) {
    const char* name = name_of(entry);
    if (!is_safe_member_name(name)) return;
    FileFacts facts;
    const Fd out = open_file_for_writing(name, facts);
    // Decided before anything is emptied: the container must survive a
    // member that names it.
    if (!out || facts.id == kesto_id) return;
    if (facts.length > 0 && !empty_file(out.get())) return;

    // The block held now is given back by the resize, so it counts as free:
    // otherwise a member after a large one could get a chunk of nothing.
    const DWORD buf_size = chunk_size(entry.size, heap::free_memory() + buffer.size());
    if (!buffer.resize(buf_size) || !buffer.held()) return;
    const std::uint64_t start = data_offset + entry.offset;
    for (DWORD m = 0; m < entry.size;) {
        const DWORD k = std::min(buf_size, entry.size - m);
        // Only bytes read from the container reach the member file, and a
        // container that ends early ends the copy.
        const std::size_t got = read_at(kesto, start + m, buffer.data(), k);
        // A member file that takes no more (a full disk) is left short.
        if (!write_all(out.get(), buffer.data(), got) || got < k) return;
        m += k;
    }
}

}  // namespace

bool is_safe_member_name(const char* name) {
    const std::string_view text(name);
    if (!text.empty() && is_separator(text.front())) return false;
    if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':') return false;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), is_separator);
        const auto stop = static_cast<std::size_t>(end - text.begin());
        if (text.substr(start, stop - start) == "..") return false;
        start = stop + 1;
    }
    return true;
}

void break_kesto(LPBYTE kesto_name) {
    // One copy buffer for the whole call, resized for every member.
    HeapBlock buffer = HeapBlock::obtain(kNameCapacity);
    FileFacts kesto_facts;
    const Fd kesto = open_file_for_reading(kesto_name, kesto_facts);
    if (!kesto) return;

    // The directory is read front to back; members are read at their own
    // positions, so the walk never loses its place whatever their order.
    BlockReader directory(kesto.get(), 0);
    HeaderBytes header;
    if (!directory.read_exact(header.data(), header.size())) return;
    // The signature is not tested: whatever the first bytes hold, the
    // count follows them.
    const WORD nFiles = decode_count(header);
    const std::uint64_t data_offset = data_area_position(nFiles);

    for (WORD n = 0; n < nFiles; ++n) {
        EntryBytes bytes;
        if (!directory.read_exact(bytes.data(), bytes.size())) return;
        extract_member(kesto.get(), kesto_facts.id, data_offset, decode_entry(bytes), buffer);
    }
}
