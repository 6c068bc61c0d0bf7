/*
 * Pins the archive's byte layout by comparing encoded bytes with literal arrays, then decoding
 * them back. The integer cases come first, since the header count and the entry offset and size
 * are stored low byte first. Header, entry and position checks build on that. Because expected
 * bytes are spelled out, an encoder and decoder that changed together would still fail here.
 */
#include <gtest/gtest.h>

#include "kesto/format.hpp"

namespace {

using namespace kesto;

TEST(LittleEndian, SixteenBitsEveryBytePosition) {
    struct Case { WORD value; std::array<BYTE, 2> bytes; };
    for (const Case c : {Case{0x0000, {0x00, 0x00}}, Case{0x00FF, {0xFF, 0x00}},
                         Case{0xFF00, {0x00, 0xFF}}, Case{0xFFFF, {0xFF, 0xFF}}, Case{0x1234, {0x34, 0x12}}}) {
        std::array<BYTE, 2> out{};
        store_le16(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
        EXPECT_EQ(load_le16(c.bytes), c.value);
    }
}

// A lone 0xFF in each position shows a swapped or dropped byte; 0x12345678 has four different
// bytes, so any reordering shows.
TEST(LittleEndian, ThirtyTwoBitsEveryBytePosition) {
    struct Case { DWORD value; std::array<BYTE, 4> bytes; };
    for (const Case c : {Case{0x000000FF, {0xFF, 0, 0, 0}}, Case{0x0000FF00, {0, 0xFF, 0, 0}},
                         Case{0x00FF0000, {0, 0, 0xFF, 0}}, Case{0xFF000000, {0, 0, 0, 0xFF}},
                         Case{0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}, Case{0x12345678, {0x78, 0x56, 0x34, 0x12}}}) {
        std::array<BYTE, 4> out{};
        store_le32(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
        EXPECT_EQ(load_le32(c.bytes), c.value);
    }
}

TEST(Header, SignatureThenCount) {
    const HeaderBytes header = encode_header(0xFF02);
    // Nine signature bytes, then the count 0xFF02 as 02 FF, making 11 in all.
    const HeaderBytes expected{0x4B, 0x65, 0x73, 0x74, 0x6F, 0x70, 0x61, 0x63, 0x6B, 0x02, 0xFF};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(decode_count(header), 0xFF02);
}

TEST(Entry, WorkedExampleSecondEntry) {
    pakfile entry;
    set_name(entry, "B.DAT");
    entry.offset = 3;
    entry.size = 5;
    const EntryBytes expected{0x42, 0x2E, 0x44, 0x41, 0x54, 0, 0, 0, 0, 0, 0, 0,
                              0x03, 0, 0, 0, 0x05, 0, 0, 0};
    EXPECT_EQ(encode_entry(entry), expected);
    const pakfile back = decode_entry(expected);
    EXPECT_STREQ(name_of(back), "B.DAT");
    EXPECT_EQ(back.offset, 3u);
    EXPECT_EQ(back.size, 5u);
}

TEST(Entry, NameWidths) {
    struct Case { std::string_view name; std::string_view field; std::string_view read_back; };
    // Padded fields pass an explicit length of 12, because a string_view built from a plain
    // literal ends at its first NUL.
    const Case cases[] = {
        {"ABCDEFGH.TXT", "ABCDEFGH.TXT", "ABCDEFGH.TXT"},                        // fills the field, no NUL
        {"ABCDEFG.TXT", std::string_view("ABCDEFG.TXT\0", 12), "ABCDEFG.TXT"},    // one NUL, last byte
        {"ABCDEFGHI.TXT", "ABCDEFGHI.TX", "ABCDEFGHI.TX"},                       // writer keeps 12
        {"", std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0", 12), ""},
    };
    for (const auto& c : cases) {
        pakfile entry;
        set_name(entry, c.name);
        entry.offset = 0x41414141;  // printable: must never join the name
        entry.size = 0x42424242;
        const EntryBytes bytes = encode_entry(entry);
        // Compared by length, as a full 12-byte name has no terminator within the field.
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), kNameFieldLength), c.field) << c.name;
        EXPECT_EQ(std::string_view(name_of(decode_entry(bytes))), c.read_back) << c.name;
    }
}

TEST(Entry, ReaderStopsAtFirstNulAndTakesFieldsWithHighBits) {
    EntryBytes bytes{'A', 0, 'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x80};
    const pakfile entry = decode_entry(bytes);
    EXPECT_STREQ(name_of(entry), "A");
    EXPECT_EQ(entry.offset, 0xFFFFFFFFu);
    // The last four bytes FE FF FF 80 read low byte first give 0x80FFFFFE, so the top bit must
    // survive as unsigned.
    EXPECT_EQ(entry.size, 0x80FFFFFEu);
    // Re-encoding drops what stood behind the NUL.
    const EntryBytes again = encode_entry(entry);
    EXPECT_EQ(again[1], 0);
    EXPECT_EQ(again[2], 0);
}

// The position is 11 + 20 * count. From 3277 entries on it no longer fits 16 bits (65540 + 11 =
// 65551), so the arithmetic must be wider than the count.
TEST(Positions, DataAreaAtFullWidth) {
    EXPECT_EQ(data_area_position(0), 11u);
    EXPECT_EQ(data_area_position(2), 51u);
    EXPECT_EQ(data_area_position(3276), 65531u);
    EXPECT_EQ(data_area_position(3277), 65551u);
    EXPECT_EQ(data_area_position(65535), 1310711u);
    // Entries are numbered from 0, so entry 2 would start where the data area of a two-entry
    // archive does.
    EXPECT_EQ(entry_position(2), 51u);
}

}  // namespace
