/*
 * Builds the messages of failed checks and throws each as a Failure. escape_bytes keeps valid
 * UTF-8 characters and escapes control bytes, quotes, backslashes and stray high bytes. repr and
 * window put that text in quotes. check_bytes_eq finds the first differing offset and shows a
 * window of both sequences around it. A thread-local failure kind holds the type and class that
 * the current thread's case last set.
 */
#include "harness/check.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/text.hpp"

namespace harness {
namespace {

// Bytes shown on each side of a long byte-sequence difference.
constexpr std::size_t context_before = 40;
constexpr std::size_t context_after = 80;
// Sequences up to this length are also shown as their byte values.
constexpr std::size_t byte_list_limit = 64;

// Five bytes hold the backslash, the x, two hex digits and the NUL, and a byte never needs more
// than two digits.
void append_hex_escape(std::string& out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out += escape;
}

std::string byte_list(std::string_view bytes) {
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The bytes "AB" become "[65, 66]".
    list += (i == 0 ? "" : ", ") + std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return list + "]";
}

// Escaped text of bytes[begin, end), marked where it was cut from a longer sequence.
std::string window(std::string_view bytes, std::size_t begin, std::size_t end) {
  // Callers may ask for an end past the data, such as offset + context_after. Clamping both ends
  // keeps substr in range and yields an empty window when begin lies past the end.
  end = std::min(end, bytes.size());
  begin = std::min(begin, end);
  std::string shown = begin > 0 ? "...\"" : "\"";
  shown += escape_bytes(bytes.substr(begin, end - begin));
  shown += end < bytes.size() ? "\"..." : "\"";
  return shown;
}

std::size_t first_difference(std::string_view actual, std::string_view expected) {
  // The four-iterator form stops at the shorter end, so when one sequence is a prefix of the other
  // the offset equals the shorter length: "abc" against "abcd" gives 3.
  auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return static_cast<std::size_t>(mismatch.first - actual.begin());
}

// Thread-local so that cases running on parallel threads each keep their own kind.
thread_local FailureKind failure_kind;

}  // namespace

void set_failure_kind(std::string_view type, FailureClass failure_class) {
  failure_kind = {type, failure_class};
}

FailureKind current_failure_kind() noexcept {
  return failure_kind;
}

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte >= 0x80) {
      std::size_t length = platform::utf8_character_length(bytes, at);
      // A zero length counts as an invalid lead byte: only that byte is escaped as \xNN and the
      // scan resumes at the next one.
      if (length == 0) {
        append_hex_escape(out, byte);
        ++at;
      } else {
        out.append(bytes.substr(at, length));
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_hex_escape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  return out;
}

std::string repr(std::string_view text) {
  std::string quoted = "\"";
  quoted += escape_bytes(text);
  quoted += '"';
  return quoted;
}

std::string repr(bool value) {
  return value ? "true" : "false";
}

void fail(std::string message, std::source_location where) {
  throw Failure(std::move(message), where);
}

void fail_not_equal(std::string_view actual, std::string_view expected, std::string_view message,
                    std::source_location where) {
  // Without a message of its own, the failure gets a generic first line.
  std::string text = message.empty() ? "values are not equal" : std::string(message);
  text += "\n    actual: ";
  text += actual;
  text += "\n  expected: ";
  text += expected;
  throw Failure(std::move(text), where);
}

void check_bytes_eq(std::string_view actual, std::string_view expected,
                    std::source_location where) {
  if (actual == expected) {
    return;
  }
  std::size_t offset = first_difference(actual, expected);
  // The window starts up to context_before bytes before the difference: offset 100 shows bytes 60
  // to 179, while offset 10 starts at 0.
  std::size_t begin = offset > context_before ? offset - context_before : 0;
  std::string text = "byte sequences differ at offset " + std::to_string(offset) + " (actual " +
                     std::to_string(actual.size()) + " bytes, expected " +
                     std::to_string(expected.size()) + " bytes)";
  text += "\n    actual: " + window(actual, begin, offset + context_after);
  text += "\n  expected: " + window(expected, begin, offset + context_after);
  // The decimal byte lists appear only when both sequences are short enough to read that way.
  if (actual.size() <= byte_list_limit && expected.size() <= byte_list_limit) {
    text += "\n    actual bytes: " + byte_list(actual);
    text += "\n  expected bytes: " + byte_list(expected);
  }
  throw Failure(std::move(text), where);
}

void fail_with_error(std::string_view message, std::string_view description,
                     std::source_location where) {
  throw Failure(std::string(message) + ": " + std::string(description), where);
}

void check_ok(const std::error_code& error, std::source_location where) {
  if (error) {
    throw Failure(error.message(), where);
  }
}

void fail_absent(std::source_location where) {
  throw Failure("expected a value, found none", where);
}

}  // namespace harness
