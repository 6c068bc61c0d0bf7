// The container ("kesto") layout, shared by the builder and the breaker.
//
//   offset           length        field
//   0                9             signature "Kestopack", no NUL
//   9                2             nFiles: number of directory entries (LE)
//   11               20 * nFiles   directory, entry k at 11 + 20 * k
//   11 + 20*nFiles   sum of sizes  data area: the members' bytes
//
//   directory entry (20 bytes)
//   +0   12  name    characters, then NULs; a 12-character name has no NUL
//   +12   4  offset  first byte of the member, from the start of the data area (LE)
//   +16   4  size    length of the member in bytes (LE)
//
// Every number is unsigned, little-endian and unaligned, and is encoded field
// by field: the in-memory record is never copied to or from the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kesto/dos_types.hpp"

namespace kesto {

inline constexpr std::string_view kSignature = "Kestopack";
inline constexpr std::size_t kSignatureLength = 9;
inline constexpr std::size_t kCountOffset = 9;
inline constexpr std::size_t kCountLength = 2;
inline constexpr std::size_t kHeaderLength = 11;

inline constexpr std::size_t kNameFieldOffset = 0;
inline constexpr std::size_t kNameFieldLength = 12;
inline constexpr std::size_t kOffsetFieldOffset = 12;
inline constexpr std::size_t kOffsetFieldLength = 4;
inline constexpr std::size_t kSizeFieldOffset = 16;
inline constexpr std::size_t kSizeFieldLength = 4;
inline constexpr std::size_t kEntryLength = 20;

// In memory the name keeps one more byte for its terminator.
inline constexpr std::size_t kNameCapacity = kNameFieldLength + 1;

// The largest value an offset or size field can hold.
inline constexpr std::uint64_t kMaxFieldValue = 0xFFFFFFFFu;
// The most entries a directory can hold.
inline constexpr std::uint64_t kMaxEntries = 0xFFFFu;

static_assert(kSignature.size() == kSignatureLength);
static_assert(kCountOffset == kSignatureLength);
static_assert(kHeaderLength == kCountOffset + kCountLength);
static_assert(kOffsetFieldOffset == kNameFieldOffset + kNameFieldLength);
static_assert(kSizeFieldOffset == kOffsetFieldOffset + kOffsetFieldLength);
static_assert(kEntryLength == kSizeFieldOffset + kSizeFieldLength);
static_assert(kCountLength == sizeof(WORD));
static_assert(kOffsetFieldLength == sizeof(DWORD) && kSizeFieldLength == sizeof(DWORD));

}  // namespace kesto

// One directory entry in memory.
struct pakfile {
    std::array<BYTE, kesto::kNameCapacity> name{};  // NUL-terminated, at most 12 characters
    DWORD offset = 0;
    DWORD size = 0;
};
using P_FILE = pakfile;

namespace kesto {

using HeaderBytes = std::array<BYTE, kHeaderLength>;
using EntryBytes = std::array<BYTE, kEntryLength>;

inline WORD load_le16(std::span<const BYTE, 2> b) {
    return static_cast<WORD>(unsigned{b[0]} | unsigned{b[1]} << 8);
}
inline DWORD load_le32(std::span<const BYTE, 4> b) {
    return DWORD{b[0]} | DWORD{b[1]} << 8 | DWORD{b[2]} << 16 | DWORD{b[3]} << 24;
}
inline void store_le16(std::span<BYTE, 2> b, WORD v) {
    b[0] = static_cast<BYTE>(v);
    b[1] = static_cast<BYTE>(v >> 8);
}
inline void store_le32(std::span<BYTE, 4> b, DWORD v) {
    b[0] = static_cast<BYTE>(v);
    b[1] = static_cast<BYTE>(v >> 8);
    b[2] = static_cast<BYTE>(v >> 16);
    b[3] = static_cast<BYTE>(v >> 24);
}

// The signature followed by the count.
HeaderBytes encode_header(WORD nFiles);
// The count of a header.
WORD decode_count(const HeaderBytes& header);
// Whether a header begins with the signature: every container has it.
bool has_signature(std::span<const BYTE> bytes);

EntryBytes encode_entry(const pakfile& entry);
// The name is taken up to its first NUL, or all 12 bytes, and terminated.
pakfile decode_entry(const EntryBytes& bytes);

// Fills the name field from `text` (at most 12 bytes are kept), NULs behind.
void set_name(pakfile& entry, std::string_view text);
// The entry's name as a C string.
inline const char* name_of(const pakfile& entry) {
    return reinterpret_cast<const char*>(entry.name.data());
}

// Absolute position of the data area, at full width.
inline std::uint64_t data_area_position(WORD nFiles) {
    return kHeaderLength + std::uint64_t{kEntryLength} * nFiles;
}
// Absolute position of directory entry `index`.
inline std::uint64_t entry_position(std::uint64_t index) {
    return kHeaderLength + kEntryLength * index;
}

}  // namespace kesto
