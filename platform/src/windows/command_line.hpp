#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The command line of a child process, as CreateProcessW takes it.
namespace platform::windows {

// Appends `argument` so that the child's C runtime (and CommandLineToArgvW) parses it back
// unchanged; `*` and `?` force quotes too, which keep a wildcard-expanding runtime off them.
void append_quoted(std::wstring& command_line, std::wstring_view argument);

// The quoted text of one argument.
std::wstring quote_argument(std::wstring_view argument);

// Whether Windows runs `program` through the command interpreter: its name ends in .bat or .cmd,
// in any case, after the dots and blanks that Windows drops from the end of a name.
bool is_batch_file(std::wstring_view program);

// Whether the command interpreter would give `argument` a meaning of its own on a batch
// file's command line.
bool has_interpreter_meaning(std::wstring_view argument);

// The program and every argument, quoted, or std::errc::invalid_argument for what cannot pass
// faithfully: a NUL, a quote in the program, or interpreter meaning anywhere for a batch file.
std::error_code build_command_line(std::wstring_view program,
                                   const std::vector<std::wstring>& arguments,
                                   std::wstring& command_line);

}  // namespace platform::windows
