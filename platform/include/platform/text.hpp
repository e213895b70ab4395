#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace platform {

// Why a text could not be read or parsed.
enum class text_error {
  invalid_utf8 = 1,
  empty_number,
  invalid_digit,
  number_too_large,
  number_too_small,
};

const std::error_category& text_category() noexcept;
std::error_code make_error_code(text_error error) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;

// The length of the well-formed UTF-8 character at `at`, or 0 when the bytes there are none.
std::size_t utf8_character_length(std::string_view bytes, std::size_t at) noexcept;

// UTF-8 text made from bytes: borrows them when they are valid, else owns a copy in
// which every maximal invalid subsequence became one U+FFFD.
class DecodedText {
 public:
  explicit DecodedText(std::string_view borrowed) noexcept : text_(borrowed) {}
  explicit DecodedText(std::string owned) noexcept : text_(std::move(owned)) {}

  std::string_view view() const noexcept {
    return std::visit([](const auto& text) { return std::string_view(text); }, text_);
  }

 private:
  std::variant<std::string_view, std::string> text_;
};

// Decodes the way the WHATWG UTF-8 decoder does.
DecodedText decode_utf8_lossy(std::string_view bytes);

// Strips characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// Parses an optional sign followed by decimal digits, in the signed 32-bit range.
std::error_code parse_i32(std::string_view text, std::int32_t& value) noexcept;

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::text_error> : std::true_type {};
