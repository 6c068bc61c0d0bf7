/*
 * Checks how ListReader splits a list into a leading count and the words after it. A table of
 * texts drives one parameterized test, which reads the count first and then drains the words
 * through words_of; a separate test covers a word that holds a NUL byte. The count does not limit
 * the reading: words come until the list ends, be they fewer or more than it says.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kesto/list_file.hpp"
#include "test_support.hpp"

namespace {

using namespace kesto;

constexpr std::size_t kKept = 12;

// An empty count means the text has no readable number in front; words is then not compared.
struct Listing {
    std::string name;
    std::string bytes;
    std::optional<std::int64_t> count;
    std::vector<std::string> words;
};

std::vector<std::string> words_of(ListReader& reader, std::vector<bool>* too_long = nullptr) {
    std::vector<std::string> out;
    ListReader::Word w;
    while (reader.read_word(w)) {
        // A word over kKept characters is known by its length alone, so its text is not compared.
        out.emplace_back(w.length > kKept ? std::string("<long>") : w.text);
        if (too_long) too_long->push_back(w.length > kKept);
    }
    return out;
}

void PrintTo(const Listing& c, std::ostream* os) { *os << c.name; }

class ListReading : public testing::TestWithParam<Listing> {};

TEST_P(ListReading, CountThenWords) {
    const Listing& c = GetParam();
    const File text = test::text_file(c.bytes);
    ListReader reader(text, kKept);
    EXPECT_EQ(reader.read_count(), c.count);
    if (c.count) {
        EXPECT_EQ(words_of(reader), c.words);
    }
    EXPECT_FALSE(reader.failed());
}

// 99999999999 comes back as the cap, 2^32 = 4294967296. In 3abc the count stops at the first
// letter, and abc becomes the first word. A CR is dropped even between digits, so 1, CR, 2 reads
// as 12. ABCDEFGHI.TXT has 13 characters, one over kKept.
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
    // The explicit length 7 carries the NUL in; without it the string would end at A.
    const File text = test::text_file(std::string("1 A\0B C", 7));
    ListReader reader(text, kKept);
    ASSERT_EQ(reader.read_count(), 1);
    ListReader::Word w;
    ASSERT_TRUE(reader.read_word(w));
    EXPECT_TRUE(w.holds_nul);
    ASSERT_TRUE(reader.read_word(w));
    // The same Word is used again, so the mark must be cleared for a word without a NUL.
    EXPECT_FALSE(w.holds_nul);
    EXPECT_EQ(w.text, "C");
}

}  // namespace
