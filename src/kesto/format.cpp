/*
 * Converts the header and directory entries between their fixed-size byte form in the file and
 * their values in memory, one field at a time at the offsets the format's constants give.
 */
#include "kesto/format.hpp"

#include <algorithm>

namespace kesto {

HeaderBytes encode_header(WORD nFiles) {
    HeaderBytes header{};
    std::copy(kSignature.begin(), kSignature.end(), header.begin());
    store_le16(std::span(header).subspan<kCountOffset, kCountLength>(), nFiles);
    return header;
}

WORD decode_count(const HeaderBytes& header) {
    return load_le16(std::span(header).subspan<kCountOffset, kCountLength>());
}

bool has_signature(std::span<const BYTE> bytes) {
    // The length is tested first, because std::equal would read past the end of a shorter span.
    return bytes.size() >= kSignatureLength && std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

EntryBytes encode_entry(const pakfile& entry) {
    EntryBytes bytes{};
    std::span out(bytes);
    // Everything behind the name's first NUL stays NUL.
    const auto name_end = std::find(entry.name.begin(), entry.name.begin() + kNameFieldLength, BYTE{0});
    std::copy(entry.name.begin(), name_end, out.begin() + kNameFieldOffset);
    store_le32(out.subspan<kOffsetFieldOffset, kOffsetFieldLength>(), entry.offset);
    store_le32(out.subspan<kSizeFieldOffset, kSizeFieldLength>(), entry.size);
    return bytes;
}

pakfile decode_entry(const EntryBytes& bytes) {
    // The 13 name bytes start as zeros and at most 12 are copied in, so a name that fills its
    // field still ends in a NUL.
    pakfile entry;
    std::span in(bytes);
    const auto field = in.subspan<kNameFieldOffset, kNameFieldLength>();
    const auto name_end = std::find(field.begin(), field.end(), BYTE{0});
    std::copy(field.begin(), name_end, entry.name.begin());
    entry.offset = load_le32(in.subspan<kOffsetFieldOffset, kOffsetFieldLength>());
    entry.size = load_le32(in.subspan<kSizeFieldOffset, kSizeFieldLength>());
    return entry;
}

void set_name(pakfile& entry, std::string_view text) {
    entry.name.fill(0);
    // A longer text is cut without notice: of 15 characters the first 12 stay, and the last byte
    // remains the terminator.
    const auto kept = std::min(text.size(), kNameFieldLength);
    std::copy_n(text.begin(), kept, entry.name.begin());
}

}  // namespace kesto
