/*
 * Checks platform's text helpers against tables: lossy UTF-8 decoding with its validity test,
 * trimming of Unicode White_Space, and parsing a 32-bit integer with typed errors.
 * decode_utf8_lossy returns an object whose view borrows the input when it is valid and otherwise
 * owns a repaired copy in which each maximal invalid subsequence becomes one REPLACEMENT.
 * trim_unicode_whitespace returns a view into its argument and stops at invalid or truncated bytes
 * as at any other non-White_Space text. parse_i32 reports empty, invalid-digit, too-large and
 * too-small input as text_error codes.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using platform::text_error;

// Kept as a macro so rows can splice it into literals; a separate literal also stops a hex
// escape from swallowing the letter after it.
#define REPLACEMENT "\xEF\xBF\xBD"

struct DecodeRow {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

// A row's input is valid exactly when the decoder may hand it back unchanged.
const DecodeRow decode_rows[] = {
    {"empty", "", ""},
    {"ascii", "kiv live\n", "kiv live\n"},
    {"multi_byte", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
    // U+007F, U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
    {"range_boundaries",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F"
     "\xBF\xBF",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F"
     "\xBF\xBF"},
    {"invalid_byte_inside_ascii",
     "fo\xFF"
     "o",
     "fo" REPLACEMENT "o"},
    {"truncated_two_byte_at_end", "a\xC3", "a" REPLACEMENT},
    {"truncated_three_byte_at_end", "a\xE2\x82", "a" REPLACEMENT},
    {"truncated_four_byte_at_end", "a\xF0\x9F\x98", "a" REPLACEMENT},
    {"truncated_four_byte_before_ascii",
     "\xF0\x9F\x98"
     "A",
     REPLACEMENT "A"},
    {"truncated_three_byte_before_multi_byte", "\xE2\x82\xC3\xA4", REPLACEMENT "\xC3\xA4"},
    {"lead_byte_before_lead_byte", "\xC3\xC3\xA4", REPLACEMENT "\xC3\xA4"},
    {"lead_byte_before_ascii",
     "\xE2"
     "a",
     REPLACEMENT "a"},
    {"overlong_three_byte", "\xE0\x80\x80", REPLACEMENT REPLACEMENT REPLACEMENT},
    {"overlong_two_byte", "\xC0\xAF", REPLACEMENT REPLACEMENT},
    {"overlong_four_byte", "\xF0\x8F\xBF\xBF", REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},
    {"surrogate", "\xED\xA0\x80", REPLACEMENT REPLACEMENT REPLACEMENT},
    {"surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80",
     REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},
    {"above_max_code_point", "\xF4\x90\x80\x80", REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},
    {"lead_byte_past_f4", "\xF5\x80", REPLACEMENT REPLACEMENT},
    {"five_byte_form", "\xF8\x88\x80\x80\x80",
     REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},
    {"lone_continuation", "\x80", REPLACEMENT},
    {"continuations_between_ascii",
     "a\x80\xBF"
     "b",
     "a" REPLACEMENT REPLACEMENT "b"},
    {"fe_ff", "\xFE\xFF", REPLACEMENT REPLACEMENT},
};

class DecodeTable : public testing::TestWithParam<DecodeRow> {};

// A prefix that could still begin a valid character, as E2 82 in truncated_three_byte_at_end,
// collapses to one replacement, while a lead byte whose next byte cannot follow it is replaced
// alone, as is each stray continuation: overlong_three_byte gets three.
TEST_P(DecodeTable, ReplacesEachMaximalInvalidSubsequenceOnce) {
  const auto& row = GetParam();
  auto decoded = platform::decode_utf8_lossy(row.input);
  // Every invalid row has at least one replacement in expected, so equal input and expected marks
  // exactly the valid rows.
  bool valid = row.input == row.expected;
  EXPECT_EQ(decoded.view(), row.expected);
  // Valid bytes are handed back as they are, not copied.
  EXPECT_EQ(decoded.view().data() == row.input.data(), valid);
  EXPECT_EQ(platform::is_valid_utf8(row.input), valid);
  // Whatever the input, the repaired output must itself pass the validity check.
  EXPECT_TRUE(platform::is_valid_utf8(decoded.view()));
}

INSTANTIATE_TEST_SUITE_P(Text, DecodeTable, testing::ValuesIn(decode_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, ValidInputIsBorrowedNotCopied) {
  std::string input = "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x91\x8B";
  auto decoded = platform::decode_utf8_lossy(input);
  EXPECT_EQ(decoded.view().data(), input.data());
  EXPECT_EQ(decoded.view().size(), input.size());
}

TEST(Decode, InvalidInputIsOwnedAndOutlivesTheBytes) {
  auto input = std::make_unique<std::string>("ok\xFF");
  auto decoded = platform::decode_utf8_lossy(*input);
  // The input is freed before the view is read, so decoded must hold its own repaired bytes.
  input.reset();
  EXPECT_EQ(decoded.view(), "ok" REPLACEMENT);
}

// padding is one White_Space character in UTF-8.
struct TrimRow {
  const char* name;
  std::string_view padding;
};

// Every character with the Unicode White_Space property.
const TrimRow white_space_rows[] = {
    {"tab", "\t"},
    {"line_feed", "\n"},
    {"vertical_tab", "\v"},
    {"form_feed", "\f"},
    {"carriage_return", "\r"},
    {"space", " "},
    {"next_line", "\xC2\x85"},
    {"no_break_space", "\xC2\xA0"},
    {"ogham_space", "\xE1\x9A\x80"},
    {"en_quad", "\xE2\x80\x80"},
    {"en_space", "\xE2\x80\x82"},
    {"six_per_em", "\xE2\x80\x86"},
    {"hair_space", "\xE2\x80\x8A"},
    {"line_separator", "\xE2\x80\xA8"},
    {"paragraph_separator", "\xE2\x80\xA9"},
    {"narrow_no_break", "\xE2\x80\xAF"},
    {"medium_math_space", "\xE2\x81\x9F"},
    {"ideographic_space", "\xE3\x80\x80"},
};

class TrimWhiteSpace : public testing::TestWithParam<TrimRow> {};

TEST_P(TrimWhiteSpace, IsStrippedAtBothEndsAndKeptInside) {
  std::string padding(GetParam().padding);
  std::string inner = "a" + padding + "b";
  // Padding on both ends, doubled at one end, and between two letters, where it must stay.
  EXPECT_EQ(platform::trim_unicode_whitespace(padding + inner + padding), inner);
  EXPECT_EQ(platform::trim_unicode_whitespace(padding + padding + "1"), "1");
  EXPECT_EQ(platform::trim_unicode_whitespace("1" + padding + padding), "1");
  // Text of nothing but white space trims to empty.
  EXPECT_EQ(platform::trim_unicode_whitespace(padding), "");
}

INSTANTIATE_TEST_SUITE_P(Text, TrimWhiteSpace, testing::ValuesIn(white_space_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole range U+2000..U+200A is White_Space; the table above samples it, this walks it.
TEST(Trim, StripsEveryCharacterFromEnQuadToHairSpace) {
  // The loop walks the third byte from 0x80 to 0x8A; as unsigned char it stops at 0x8B without
  // wrapping.
  for (unsigned char last = 0x80; last <= 0x8A; ++last) {
    std::string space = {'\xE2', '\x80', static_cast<char>(last)};
    // int(last) prints the byte as a number, not a raw character.
    EXPECT_EQ(platform::trim_unicode_whitespace(space + "x" + space), "x") << int(last);
  }
}

struct KeptRow {
  const char* name;
  std::string_view text;
};

// Neither zero width space nor the byte order mark is White_Space; broken bytes end trimming.
const KeptRow kept_rows[] = {
    {"zero_width_space",
     "\xE2\x80\x8B"
     "1\xE2\x80\x8B"},
    {"byte_order_mark",
     "\xEF\xBB\xBF"
     "1\xEF\xBB\xBF"},
    {"empty", ""},
    {"inner_space_only", "a b"},
    {"invalid_byte", "\xFF"},
    {"lone_continuation", "\x80"},
    {"truncated_en_quad_at_end", "a\xE2\x80"},
    {"truncated_en_quad_at_start",
     "\xE2\x80"
     "a"},
};

class TrimKeeps : public testing::TestWithParam<KeptRow> {};

// Non-White_Space format characters, empty and inner-only text, and invalid or truncated bytes
// must all come back whole.
TEST_P(TrimKeeps, LeavesTextUnchanged) {
  EXPECT_EQ(platform::trim_unicode_whitespace(GetParam().text), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Text, TrimKeeps, testing::ValuesIn(kept_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Trim, StopsAtInvalidBytesBetweenWhiteSpace) {
  // Each side strips its white space and stops at the invalid byte, which stays.
  EXPECT_EQ(platform::trim_unicode_whitespace(" \xFF "), "\xFF");
  EXPECT_EQ(platform::trim_unicode_whitespace("\t\x80\n"), "\x80");
}

TEST(Trim, ReturnsAViewIntoItsInput) {
  std::string text = "\xE3\x80\x80 42\r\n";
  auto trimmed = platform::trim_unicode_whitespace(text);
  EXPECT_EQ(trimmed, "42");
  // The ideographic space is three bytes and the space one, so the view starts 4 bytes in; its
  // length drops the carriage return and line feed.
  EXPECT_EQ(trimmed.data(), text.data() + 4);
}

// value matters only when error is empty.
struct ParseRow {
  const char* name;
  std::string_view text;
  std::int32_t value;
  std::error_code error;
};

// A default error_code means success, so success rows read like error rows and the test can use
// !row.error.
std::error_code ok() {
  return {};
}

// The error kinds, and their order of precedence, are those of Rust's i32::from_str.
const ParseRow parse_rows[] = {
    {"zero", "0", 0, ok()},
    {"plus_sign", "+2", 2, ok()},
    {"minus_sign", "-1", -1, ok()},
    {"negative_zero", "-0", 0, ok()},
    {"leading_zeros", "007", 7, ok()},
    {"max", "2147483647", INT32_MAX, ok()},
    {"min", "-2147483648", INT32_MIN, ok()},
    {"empty", "", 0, text_error::empty_number},
    {"plus_alone", "+", 0, text_error::invalid_digit},
    {"minus_alone", "-", 0, text_error::invalid_digit},
    {"two_signs", "+-1", 0, text_error::invalid_digit},
    {"decimal_point", "1.0", 0, text_error::invalid_digit},
    {"hex_prefix", "0x1", 0, text_error::invalid_digit},
    {"leading_blank", " 1", 0, text_error::invalid_digit},
    {"trailing_blank", "1 ", 0, text_error::invalid_digit},
    {"arabic_indic_digit", "\xD9\xA1", 0, text_error::invalid_digit},
    {"max_plus_one", "2147483648", 0, text_error::number_too_large},
    {"min_minus_one", "-2147483649", 0, text_error::number_too_small},
    {"twenty_digits", "99999999999999999999", 0, text_error::number_too_large},
    {"twenty_digits_negative", "-99999999999999999999", 0, text_error::number_too_small},
};

class ParseI32 : public testing::TestWithParam<ParseRow> {};

TEST_P(ParseI32, GivesValueOrTheRightError) {
  const auto& row = GetParam();
  // No row expects this value, so a success that never writes value shows up.
  std::int32_t value = 12345;
  auto error = platform::parse_i32(row.text, value);
  // text_error values become std::error_code in the table, so this compares both category and
  // value.
  EXPECT_EQ(error, row.error) << error.message();
  // Failing rows carry 0 as a placeholder, so value is checked only on success.
  if (!row.error) {
    EXPECT_EQ(value, row.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Text, ParseI32, testing::ValuesIn(parse_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
