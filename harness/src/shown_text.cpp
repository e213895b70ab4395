/*
 * Makes text fit to show: escaped turns control bytes, malformed UTF-8 and code points that act on
 * a terminal into visible escapes, either keeping line breaks or flattening the text to one line.
 * bounded_join keeps kept_at_each_end bytes from each end of a long text, with a marker between
 * them counting the bytes left out. Joined lets a prefix and a text be cut as one without copying,
 * and character_boundary keeps cuts off the middle of a UTF-8 character.
 */
#include "harness/shown_text.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/text.hpp"

namespace harness {
namespace {

// Room for the marker, so a text cut once passes `bounded` again unchanged.
constexpr std::size_t marker_room = 96;
constexpr std::size_t longest_shown_whole = 2 * kept_at_each_end + marker_room;
// A UTF-8 character has at most this many bytes after its first.
constexpr std::size_t most_continuation_bytes = 3;

void append_byte_escape(std::string& out, unsigned char byte) {
  char escape[5];
  // Five bytes hold the four characters of \xHH and the closing zero; for example, byte 0x1B
  // becomes \x1B.
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out += escape;
}

void append_code_point_escape(std::string& out, char32_t code_point) {
  char escape[12];
  std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(code_point));
  out += escape;
}

// Reached only for a byte at or above 0x80 with a nonzero length, so length 1 never arrives. For
// example, C2 9B gives (0x02 << 6) | 0x1B = 0x9B, a C1 control.
char32_t code_point_of(std::string_view character) {
  auto byte = [&](std::size_t at) { return static_cast<char32_t>(character[at]) & 0xFF; };
  switch (character.size()) {
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// C1 controls (U+009B is a CSI on many terminals) and the characters that reorder what
// follows them, which could make a line read otherwise than it is.
bool acts_on_terminal(char32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) ||
         (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

// Line breaks, tabs and backslashes pass as they are unless single_line asks for escapes. Carriage
// return and NUL are escaped in both modes, as are the other controls below 0x20 and DEL.
void append_ascii(std::string& out, char c, bool single_line) {
  switch (c) {
    case '\n':
      out += single_line ? "\\n" : "\n";
      return;
    case '\t':
      out += single_line ? "\\t" : "\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\0':
      out += "\\0";
      return;
    case '\\':
      out += single_line ? "\\\\" : "\\";
      return;
    default:
      break;
  }
  auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) {
    append_byte_escape(out, byte);
  } else {
    out += c;
  }
}

std::string escaped(std::string_view text, bool single_line) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      append_ascii(out, text[at], single_line);
      ++at;
      continue;
    }
    // Zero marks a byte that starts no character; only that byte is escaped, and the scan resumes
    // at the next byte.
    std::size_t length = platform::utf8_character_length(text, at);
    if (length == 0) {
      append_byte_escape(out, static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    auto character = text.substr(at, length);
    if (char32_t code_point = code_point_of(character); acts_on_terminal(code_point)) {
      append_code_point_escape(out, code_point);
    } else {
      out += character;
    }
    at += length;
  }
  return out;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Two texts read as one, without joining them.
class Joined {
 public:
  Joined(std::string_view first, std::string_view second) : first_(first), second_(second) {}

  std::size_t size() const { return first_.size() + second_.size(); }

  unsigned char at(std::size_t index) const {
    return static_cast<unsigned char>(index < first_.size() ? first_[index]
                                                            : second_[index - first_.size()]);
  }

  // For example, with first "ab" and second "cde", the range 1 to 4 appends "b" from the first and
  // "cd" from the second.
  void append_range(std::string& out, std::size_t begin, std::size_t end) const {
    if (begin < first_.size()) {
      out.append(first_.substr(begin, std::min(end, first_.size()) - begin));
    }
    if (end > first_.size()) {
      std::size_t from = std::max(begin, first_.size()) - first_.size();
      out.append(second_.substr(from, end - first_.size() - from));
    }
  }

 private:
  std::string_view first_;
  std::string_view second_;
};

// Moves a cut off the continuation bytes of a character, towards `step`.
std::size_t character_boundary(const Joined& text, std::size_t cut, int step) {
  // A head cut moves back onto the first byte of its character, and a tail cut moves forward past
  // its continuation bytes, by at most three bytes; a cut at 0 or at the end stays where it is.
  for (std::size_t moved = 0; moved < most_continuation_bytes && cut > 0 && cut < text.size() &&
                              is_continuation(text.at(cut));
       ++moved) {
    cut = step < 0 ? cut - 1 : cut + 1;
  }
  return cut;
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  return escaped(text, false);
}

std::string one_line(std::string_view text) {
  return escaped(text, true);
}

std::string bounded(std::string_view text) {
  return bounded_join({}, text);
}

std::string bounded_join(std::string_view before, std::string_view text) {
  Joined joined(before, text);
  std::string out;
  if (joined.size() <= longest_shown_whole) {
    out.reserve(joined.size());
    joined.append_range(out, 0, joined.size());
    return out;
  }
  std::size_t head_end = character_boundary(joined, kept_at_each_end, -1);
  std::size_t tail_begin = character_boundary(joined, joined.size() - kept_at_each_end, +1);
  out.reserve(2 * kept_at_each_end + marker_room);
  joined.append_range(out, 0, head_end);
  // The count covers every byte between the cuts, including any that a boundary shift moved out of
  // the kept ends.
  out += "\n[... " + std::to_string(tail_begin - head_end) + " bytes not shown ...]\n";
  joined.append_range(out, tail_begin, joined.size());
  return out;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string_view first_line(std::string_view text) noexcept {
  return text.substr(0, text.find('\n'));
}

}  // namespace harness
