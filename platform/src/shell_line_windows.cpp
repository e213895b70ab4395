#include "platform/file.hpp"
#include "platform/shell_line.hpp"

namespace platform {
namespace {

// What cmd.exe reads a meaning into outside quotes, besides the blanks that split arguments.
constexpr std::string_view interpreter_characters = "&|<>^()%!,;=\"";

bool needs_quotes(std::string_view text) {
  return text.empty() || text.find_first_of(" \t") != std::string_view::npos ||
         text.find_first_of(interpreter_characters) != std::string_view::npos;
}

// Quoted as the C runtime reads an argument back (backslashes doubled only before a quote),
// which also keeps cmd.exe off the characters between the quotes.
std::string argument_quoted(std::string_view text) {
  if (!needs_quotes(text)) {
    return std::string(text);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

}  // namespace

std::string shell_line(const Command& command) {
  std::string line;
  if (command.working_dir()) {
    line += "cd /d \"" + display(*command.working_dir()) + "\" && ";
  }
  // The quotes around the whole assignment keep cmd.exe off what the value holds.
  for (const auto& [name, value] : command.env_additions()) {
    line += "set \"" + name + "=" + value + "\" && ";
  }
  line += argument_quoted(command.program());
  for (const auto& arg : command.args()) {
    line += ' ';
    line += argument_quoted(arg);
  }
  return line;
}

}  // namespace platform
