#include "breaker.hpp"

#include <algorithm>
#include <string_view>

#include "platform.hpp"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies one member into the file `entry` names. The container's position
// is left wherever the copy ends.
void extract_member(std::FILE* kesto, const std::optional<FileId>& kesto_id,
                    std::uint64_t data_offset, const pakfile& entry, HeapBlock& buffer) {
    const char* name = name_of(entry);
    if (!is_safe_member_name(name)) return;
    File out = open_for_writing(name);
    if (!out) return;
    // Decided before anything is emptied: the container must survive a
    // member that names it.
    const auto out_id = file_id(out.get());
    if (!out_id || !kesto_id || *out_id == *kesto_id) return;
    if (!empty_file(out.get())) return;

    // The block held now is given back by the resize, so it counts as free:
    // otherwise a member after a large one could get a chunk of nothing.
    const DWORD buf_size = chunk_size(entry.size, heap::free_memory() + buffer.size());
    if (!buffer.resize(buf_size) || !buffer.held()) return;
    if (!seek_to(kesto, data_offset + entry.offset)) return;
    for (DWORD m = 0; m < entry.size;) {
        const DWORD k = std::min(buf_size, entry.size - m);
        // Only bytes read from the container reach the member file, and a
        // container that ends early ends the copy.
        const std::size_t got = read_some(kesto, buffer.data(), k);
        write_all(out.get(), buffer.data(), got);
        if (got < k) return;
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
    HeapBlock buffer = HeapBlock::obtain(kNameCapacity);
    File kesto = open_for_reading(kesto_name);
    if (!kesto) return;
    const auto kesto_id = file_id(kesto.get());

    HeaderBytes header;
    if (!read_exact(kesto.get(), header.data(), header.size())) return;
    // The signature is not tested: whatever the first bytes hold, the
    // count follows them.
    const WORD nFiles = decode_count(header);
    const std::uint64_t data_offset = data_area_position(nFiles);

    for (WORD n = 0; n < nFiles; ++n) {
        EntryBytes bytes;
        if (!read_exact(kesto.get(), bytes.data(), bytes.size())) return;
        extract_member(kesto.get(), kesto_id, data_offset, decode_entry(bytes), buffer);
        // Back to the next entry, wherever the member lay.
        if (!seek_to(kesto.get(), entry_position(n + 1u))) return;
    }
}
