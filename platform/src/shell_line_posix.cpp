#include "platform/file.hpp"
#include "platform/shell_line.hpp"

namespace platform {
namespace {

// Quoted only when the shell would read anything into it; a single quote ends the quotes, is
// escaped and opens them again.
std::string shell_quoted(std::string_view text) {
  bool plain = !text.empty() && text.find_first_not_of(
                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                    "OPQRSTUVWXYZ0123456789-_./:=@%+,") == std::string_view::npos;
  if (plain) {
    return std::string(text);
  }
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

std::string shell_line(const Command& command) {
  std::string line;
  if (command.working_dir()) {
    line += "cd " + shell_quoted(display(*command.working_dir())) + " && ";
  }
  for (const auto& [name, value] : command.env_additions()) {
    line += name + "=" + shell_quoted(value) + " ";
  }
  line += shell_quoted(command.program());
  for (const auto& arg : command.args()) {
    line += ' ';
    line += shell_quoted(arg);
  }
  return line;
}

}  // namespace platform
