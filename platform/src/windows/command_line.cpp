/*
 * Builds a CreateProcessW command line: the program name is quoted without escapes, and each
 * argument is quoted so that the C runtime's parsing rebuilds it exactly. Input that cannot
 * round-trip is refused with invalid_argument. For a batch file, which Windows hands to the
 * command interpreter, any argument holding a character the interpreter would treat specially is
 * refused rather than escaped.
 */
#include "windows/command_line.hpp"

namespace platform::windows {
namespace {

bool needs_quotes(std::wstring_view argument) {
  // An empty argument needs quotes to appear at all, and blanks would split it.
  return argument.empty() || argument.find_first_of(L" \t*?") != std::wstring_view::npos;
}

wchar_t ascii_lower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
}

bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  // Only text is folded, and only its ASCII letters, so suffix must be given in lower case.
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(text[i]) != suffix[i]) {
      return false;
    }
  }
  return true;
}

bool holds_nul(std::wstring_view text) {
  return text.find(L'\0') != std::wstring_view::npos;
}

// The runtime reads the program's name up to the next quote or blank, without escapes.
void append_program(std::wstring& command_line, std::wstring_view program) {
  bool quoted = needs_quotes(program);
  if (quoted) {
    command_line += L'"';
  }
  command_line += program;
  if (quoted) {
    command_line += L'"';
  }
}

}  // namespace

void append_quoted(std::wstring& command_line, std::wstring_view argument) {
  bool quoted = needs_quotes(argument);
  if (quoted) {
    command_line += L'"';
  }
  // Backslashes are literal unless a quote follows them: then each one is doubled, and a
  // quote of the argument gets one more to escape it.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Example: the characters a, backslash, quote, b become a, three backslashes, quote, b.
      command_line.append(backslashes * 2 + 1, L'\\');
    } else {
      command_line.append(backslashes, L'\\');
    }
    backslashes = 0;
    command_line += c;
  }
  // Trailing backslashes are doubled only before the closing quote: a quoted argument ending in
  // one backslash ends with two, then the quote.
  command_line.append(quoted ? backslashes * 2 : backslashes, L'\\');
  if (quoted) {
    command_line += L'"';
  }
}

std::wstring quote_argument(std::wstring_view argument) {
  std::wstring quoted;
  append_quoted(quoted, argument);
  return quoted;
}

bool is_batch_file(std::wstring_view program) {
  auto end = program.find_last_not_of(L". ");
  // Example: "run.BAT. . " is cut to "run.BAT" and counts as a batch file; a name of only dots and
  // blanks becomes empty.
  program = program.substr(0, end == std::wstring_view::npos ? 0 : end + 1);
  return ends_with_ignoring_case(program, L".bat") || ends_with_ignoring_case(program, L".cmd");
}

bool has_interpreter_meaning(std::wstring_view argument) {
  return argument.find_first_of(L"%!\"^&|<>()\r\n") != std::wstring_view::npos;
}

std::error_code build_command_line(std::wstring_view program,
                                   const std::vector<std::wstring>& arguments,
                                   std::wstring& command_line) {
  auto refused = std::make_error_code(std::errc::invalid_argument);
  // append_program has no escapes, so a quote in the program could not be written faithfully.
  if (holds_nul(program) || program.find(L'"') != std::wstring_view::npos) {
    return refused;
  }
  bool batch = is_batch_file(program);
  if (batch && has_interpreter_meaning(program)) {
    return refused;
  }
  command_line.clear();
  append_program(command_line, program);
  // A refused argument leaves command_line partly built.
  for (const auto& argument : arguments) {
    if (holds_nul(argument) || (batch && has_interpreter_meaning(argument))) {
      return refused;
    }
    command_line += L' ';
    append_quoted(command_line, argument);
  }
  return {};
}

}  // namespace platform::windows
