/*
 * Checks how a ListReader turns the bytes of a list into a count and the words that follow, first
 * for plain DOS bytes, then for text that opens with a UTF-8 or UTF-16 mark. Each table row holds
 * input bytes and the expected result: the bytes become a File, a reader takes the count from it,
 * and a helper drains the remaining words into a vector to compare. The count has to be read
 * first, because the words continue from where it ended. Single tests cover NUL bytes, the code
 * page 437 lookup and the reading bound.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "kesto/list_file.hpp"
#include "kesto/member_name.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

constexpr std::size_t kKept = 12;

struct Listing {
    std::string name;
    std::string bytes;
    std::optional<std::int64_t> count;
    std::vector<std::string> words;
};

// Reads until read_word returns false. A word over kKept is replaced by a marker, so the rows pin
// its length being noticed and not what text the reader holds for it.
std::vector<std::string> words_of(ListReader& reader, std::vector<bool>* too_long = nullptr) {
    std::vector<std::string> out;
    ListReader::Word w;
    while (reader.read_word(w)) {
        out.emplace_back(w.length > kKept ? std::string("<long>") : w.text);
        if (too_long) too_long->push_back(w.length > kKept);
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of its bytes.
void PrintTo(const Listing& c, std::ostream* os) { *os << c.name; }

class ListReading : public testing::TestWithParam<Listing> {};

TEST_P(ListReading, CountThenWords) {
    const Listing& c = GetParam();
    const File text = test::text_file(c.bytes);
    ListReader reader(text, kKept);
    EXPECT_EQ(reader.read_count(), c.count);
    // Without a count the words are not read, so the empty list in such a row is not compared with
    // anything.
    if (c.count) {
        EXPECT_EQ(words_of(reader), c.words);
    }
    // Holds for the rows without a count too: a list that makes no sense is not a failed read.
    EXPECT_FALSE(reader.failed());
}

// The count is not held against the words: "3\nA.TXT\x1A..." still gives 3 with one word. "3abc B"
// gives 3 and leaves "abc" as the first word, and 99999999999 is clamped to 4294967296. Literals
// are split after \x1A because a following B or 2 would be taken as another hex digit. Row names
// become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Listings, ListReading,
    testing::Values(
        Listing{"lf", "2\nA.TXT\nB.DAT\n", 2, {"A.TXT", "B.DAT"}},
        Listing{"crlf", "2\r\nA.TXT\r\nB.DAT\r\n", 2, {"A.TXT", "B.DAT"}},
        Listing{"tabs_blank_lines", "\n\t 2\n\n\n\tA.TXT  \v\f\n   B.DAT", 2, {"A.TXT", "B.DAT"}},
        Listing{"one_line", "3 A.TXT B.DAT C.BIN", 3, {"A.TXT", "B.DAT", "C.BIN"}},
        Listing{"cr_inside_word", "1\nA.T\rXT\n", 1, {"A.TXT"}},
        Listing{"cr_inside_count", "1\r2\nA\n", 12, {"A"}},
        Listing{"eof_mark_ends_list", "3\nA.TXT\x1A" "B.DAT\nC.BIN\n", 3, {"A.TXT"}},
        Listing{"eof_mark_inside_word", "2\nA.T\x1AXT\n", 2, {"A.T"}},
        Listing{"high_bytes_are_word_bytes", "1\n\x80\xE9T\xFF.TXT\n", 1, {"\x80\xE9T\xFF.TXT"}},
        Listing{"plus_sign", "+2 A B", 2, {"A", "B"}},
        Listing{"minus_one", "-1 A", -1, {"A"}},
        Listing{"above_sixteen_bits", "65536 A", 65536, {"A"}},
        Listing{"beyond_thirty_two_bits_clamped", "99999999999 A", std::int64_t{1} << 32, {"A"}},
        Listing{"digits_then_letters", "3abc B", 3, {"abc", "B"}},
        Listing{"thirteen_characters", "2 ABCDEFGHI.TXT ABCDEFGH.TXT", 2, {"<long>", "ABCDEFGH.TXT"}},
        Listing{"long_word_is_not_split", "2 ABCDEFGHIJKLMNOPQRSTUVWXYZ B", 2, {"<long>", "B"}},
        Listing{"no_count_word", "abc\nA", std::nullopt, {}},
        Listing{"sign_alone", "- 2 A", std::nullopt, {}},
        Listing{"empty", "", std::nullopt, {}},
        Listing{"only_crs_and_space", "\r\r \r\n", std::nullopt, {}},
        Listing{"eof_mark_first", "\x1A" "2 A B", std::nullopt, {}}),
    [](const testing::TestParamInfo<Listing>& p) { return p.param.name; });

TEST(ListReadingWord, NulMarksTheWord) {
    // The length is given because the NUL would otherwise end the string after "1 A"; all seven
    // bytes are wanted.
    const File text = test::text_file(std::string("1 A\0B C", 7));
    ListReader reader(text, kKept);
    ASSERT_EQ(reader.read_count(), 1);
    ListReader::Word w;
    ASSERT_TRUE(reader.read_word(w));
    EXPECT_TRUE(w.holds_nul);
    ASSERT_TRUE(reader.read_word(w));
    // The same Word is used for both reads, so this also checks that the mark left by "A\0B" is
    // cleared for "C".
    EXPECT_FALSE(w.holds_nul);
    EXPECT_EQ(w.text, "C");
}

}  // namespace

namespace {

std::string le(std::u16string_view text) { return test::utf16(text, true); }
std::string be(std::u16string_view text) { return test::utf16(text, false); }
const std::string kUtf8Mark = "\xEF\xBB\xBF";

// A word as read: the stored bytes, or "!" and its UTF-8 as written where it
// holds a letter the container cannot store.
std::vector<std::string> read_back(ListReader& reader) {
    // There is no length marker here, unlike in words_of, so the expected words must stay within
    // kKept.
    std::vector<std::string> out;
    ListReader::Word w;
    while (reader.read_word(w)) out.push_back(w.unstorable ? "!" + w.written : w.text);
    return out;
}

struct Form {
    std::string name;
    std::string bytes;
    std::optional<std::int64_t> count;
    std::vector<std::string> words;
};
void PrintTo(const Form& c, std::ostream* os) { *os << c.name; }

class ListForms : public testing::TestWithParam<Form> {};

// A mark says how the list is written; its letters become the bytes of
// code page 437 a container stores. Without a mark the bytes are DOS bytes.
TEST_P(ListForms, LettersBecomeStoredBytes) {
    const Form& c = GetParam();
    const File text = test::text_file(c.bytes);
    ListReader reader(text, kKept);
    EXPECT_EQ(reader.read_count(), c.count);
    if (c.count) {
        EXPECT_EQ(read_back(reader), c.words);
    }
    EXPECT_FALSE(reader.failed());
}

// Bytes that form no letter turn into U+FFFD, written EF BF BD, and the word gets the "!" prefix:
// C0 AF gives two of them, ED A0 80 three, and half a UTF-16 unit at the end gives one.
INSTANTIATE_TEST_SUITE_P(
    Marks, ListForms,
    testing::Values(
        Form{"utf8_mark", kUtf8Mark + "2\r\nCAF\xC3\x89.TXT\nA.TXT\n", 2, {"CAF\x90.TXT", "A.TXT"}},
        Form{"utf8_letter_the_page_lacks", kUtf8Mark + "2 \xC5\x81.TXT \xE2\x94\x80.TXT", 2, {"!\xC5\x81.TXT", "\xC4.TXT"}},
        Form{"utf8_no_letter", kUtf8Mark + "3 A\xC3 \xC0\xAF \xED\xA0\x80", 3, {"!A\xEF\xBF\xBD", "!\xEF\xBF\xBD\xEF\xBF\xBD", "!\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
        // PowerShell 5.1's ">": a mark FF FE, UTF-16 little-endian, CR LF.
        Form{"powershell_utf16le_crlf", le(u"2\r\nCAF\u00C9.TXT\r\nA.TXT\r\n"), 2, {"CAF\x90.TXT", "A.TXT"}},
        Form{"utf16le_lone_lf", le(u"2\nCAF\u00C9.TXT\nA.TXT\n"), 2, {"CAF\x90.TXT", "A.TXT"}},
        Form{"utf16be_crlf", be(u"2\r\nCAF\u00C9.TXT\r\nA.TXT\r\n"), 2, {"CAF\x90.TXT", "A.TXT"}},
        Form{"utf16_letter_the_page_lacks", le(u"1 \u0141.TXT"), 1, {"!\xC5\x81.TXT"}},
        Form{"utf16_pair_beyond_the_page", be(u"1 \U0001F600"), 1, {"!\xF0\x9F\x98\x80"}},
        Form{"utf16_unpaired_high_surrogate", le(u"2 A\xD800 B"), 2, {"!A\xEF\xBF\xBD", "B"}},
        Form{"utf16_unpaired_low_surrogate", be(u"1 \xDC00Z"), 1, {"!\xEF\xBF\xBDZ"}},
        Form{"utf16_odd_trailing_byte", le(u"1 A") + "B", 1, {"!A\xEF\xBF\xBD"}},
        // 0x1A is a DOS rule: in Unicode text it is a letter (a control byte).
        Form{"utf16_no_eof_mark", le(u"2 A\x1A" u"B C"), 2, {"A\x1A" "B", "C"}},
        Form{"utf16_nul_letter", le(std::u16string_view(u"1 A\0B", 5)), 1, {std::string("A\0B", 3)}},
        // Marks that are not whole leave DOS bytes.
        Form{"half_a_utf8_mark", "\xEF\xBB" "2 A", std::nullopt, {}},
        Form{"mark_bytes_later_are_dos_bytes", "1 \xFF\xFE", 1, {"\xFF\xFE"}},
        Form{"mark_alone", le(u""), std::nullopt, {}}),
    [](const testing::TestParamInfo<Form>& p) { return p.param.name; });

// Every letter of code page 437 finds its byte again; one it lacks finds none.
TEST(CodePage437, EveryLetterFindsItsByte) {
    for (int b = 0; b < 0x80; ++b) EXPECT_EQ(byte_in_code_page_437(static_cast<char32_t>(b)), b);
    // The table covers only the upper half, so byte 0x80 is index 0 and 0xFF is index 127.
    // Expecting exactly b back also proves that no letter stands in the table twice.
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(byte_in_code_page_437(kCodePage437[static_cast<std::size_t>(b - 0x80)]), b) << b;
    EXPECT_EQ(byte_in_code_page_437(0x0141), -1);
    // U+FFFD stands in for malformed input, so it must have no byte, or broken text could pass as
    // a storable name.
    EXPECT_EQ(byte_in_code_page_437(0xFFFD), -1);
}

// Reading stops at a bound, and says whether the text went on past it.
TEST(ListBound, StopsWhereTheTextGoesOn) {
    // Both texts are alike up to the third B. The first ends there, so nothing was cut off; the
    // second has one more B, so the word is cut to "BBB" and stopped() must be true.
    for (const auto& [bytes, stopped] : {std::pair{std::string("1 A BBB"), false}, std::pair{std::string("1 A BBBB"), true}}) {
        const File text = test::text_file(bytes);
        ListReader reader(text, kKept);
        ASSERT_EQ(reader.read_count(), 1);
        ListReader::Word w;
        ASSERT_TRUE(reader.read_word(w));
        // The bound counts from this call and not from the start of the text, so the count and "A"
        // are read before it is set.
        reader.stop_after(3);
        EXPECT_EQ(read_back(reader), std::vector<std::string>{"BBB"}) << bytes;
        EXPECT_EQ(reader.stopped(), stopped) << bytes;
    }
}

}  // namespace
