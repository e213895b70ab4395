/*
 * Validates, decodes and trims UTF-8 and parses 32-bit integers, reporting failures as codes in
 * the "text" error category. step_utf8 is the one decoder behind validation, lossy decoding,
 * character length and trimming, so they all agree on which sequences are valid and how many bytes
 * an invalid one consumes. Validation skips ASCII runs a word at a time, and lossy decoding
 * returns valid input unchanged, copying only when there is something to replace.
 */
#include "platform/text.hpp"

#include <cstring>

namespace platform {
namespace {

class TextCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "text"; }
  std::string message(int value) const override {
    switch (static_cast<text_error>(value)) {
      case text_error::invalid_utf8:
        return "stream did not contain valid UTF-8";
      case text_error::empty_number:
        return "cannot parse integer from empty string";
      case text_error::invalid_digit:
        return "invalid digit found in string";
      case text_error::number_too_large:
        return "number too large to fit in target type";
      case text_error::number_too_small:
        return "number too small to fit in target type";
    }
    return "unknown text error";
  }
};

struct Utf8Step {
  std::size_t length;  // bytes taken: the whole character, or the maximal invalid subsequence
  bool valid;
  char32_t code_point;
};

// Reads one character at `at`, by the bounds that the WHATWG decoder uses for the
// second byte, so overlong forms and surrogates are refused as early as possible.
Utf8Step step_utf8(std::string_view bytes, std::size_t at) noexcept {
  // Needs at < bytes.size(); every caller keeps to it.
  auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) {
    return {1, true, lead};
  }
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t code_point = 0;
  // C0 and C1 could only start overlong two-byte forms, so they fall to the invalid branch, with
  // F5 to FF and bare continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // After E0 the second byte must be at least A0, which refuses overlong forms; after ED it must
    // be at most 9F, which refuses the surrogates U+D800 to U+DFFF.
    lower = lead == 0xE0 ? 0xA0 : 0x80;
    upper = lead == 0xED ? 0x9F : 0xBF;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    // After F0 the second byte must be at least 90 (no overlong forms); after F4 at most 8F, so
    // nothing passes U+10FFFF.
    lower = lead == 0xF0 ? 0x90 : 0x80;
    upper = lead == 0xF4 ? 0x8F : 0xBF;
    code_point = lead & 0x07;
  } else {
    return {1, false, 0};
  }
  std::size_t length = 1;
  // length counts the lead byte, so a failure returns the bytes accepted so far without the
  // offending one: E2 82 41 gives length 2, and 41 is read next as its own character; a sequence
  // cut off by the end takes the bytes present.
  for (; length <= needed; ++length) {
    if (at + length >= bytes.size()) {
      return {length, false, 0};
    }
    auto next = static_cast<unsigned char>(bytes[at + length]);
    if (next < lower || next > upper) {
      return {length, false, 0};
    }
    lower = 0x80;
    upper = 0xBF;
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {length, true, code_point};
}

// Skips a run of ASCII eight bytes at a time: captured output is mostly ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) noexcept {
  constexpr std::uint64_t high_bits = 0x8080808080808080u;
  while (at + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if ((word & high_bits) != 0) {
      break;
    }
    at += 8;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) {
    ++at;
  }
  return at;
}

// Exactly the code points with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the character that ends at `end`: at most three continuation bytes back.
std::size_t last_character_start(std::string_view text, std::size_t end) noexcept {
  // end must be greater than 0. At most three continuation bytes are stepped over, so a long run
  // of stray ones is not searched through; callers check with step_utf8 that the result really
  // ends at end.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

const std::error_category& text_category() noexcept {
  static const TextCategory category;
  return category;
}

std::error_code make_error_code(text_error error) noexcept {
  return {static_cast<int>(error), text_category()};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size();) {
    at = skip_ascii(bytes, at);
    if (at == bytes.size()) {
      break;
    }
    auto step = step_utf8(bytes, at);
    if (!step.valid) {
      return false;
    }
    at += step.length;
  }
  return true;
}

std::size_t utf8_character_length(std::string_view bytes, std::size_t at) noexcept {
  auto step = step_utf8(bytes, at);
  return step.valid ? step.length : 0;
}

// Each maximal invalid subsequence becomes one U+FFFD: F0 9F 41 becomes U+FFFD then A.
DecodedText decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    return DecodedText(bytes);
  }
  std::string text;
  text.reserve(bytes.size() + 16);
  for (std::size_t at = 0; at < bytes.size();) {
    auto step = step_utf8(bytes, at);
    if (step.valid) {
      text.append(bytes.substr(at, step.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    at += step.length;
  }
  return DecodedText(std::move(text));
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto step = step_utf8(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) {
      break;
    }
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = last_character_start(text, end);
    auto step = step_utf8(text, start);
    // The second test catches a start that lies inside broken bytes, where the decoded character
    // would not end exactly at end; an invalid character stops the trim and is kept.
    if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

// An optional sign, then decimal digits only, with no blanks; a lone sign is invalid_digit, and
// value is written only on success.
std::error_code parse_i32(std::string_view text, std::int32_t& value) noexcept {
  if (text.empty()) {
    return text_error::empty_number;
  }
  bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return text_error::invalid_digit;
  }
  // Accumulated as a magnitude in 64 bits, so -2147483648 needs no special case.
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return text_error::invalid_digit;
    }
    magnitude = magnitude * 10 + (c - '0');
    // Stops once the magnitude passes 2^31, so the 64-bit accumulator never overflows however many
    // digits follow; 2^31 itself passes here.
    if (magnitude > std::int64_t{1} << 31) {
      return negative ? text_error::number_too_small : text_error::number_too_large;
    }
  }
  std::int64_t signed_value = negative ? -magnitude : magnitude;
  // Example: 2147483648 keeps magnitude 2^31 and is refused as too large, while -2147483648
  // becomes INT32_MIN.
  if (signed_value > INT32_MAX) {
    return text_error::number_too_large;
  }
  value = static_cast<std::int32_t>(signed_value);
  return {};
}

}  // namespace platform
