// Why a program cannot be started, where the system's error does not say: Wine has no text for
// several codes, and a refused batch file is only an invalid argument.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/process.hpp"
#include "windows/command_line.hpp"
#include "windows/program_path.hpp"
#include "windows/wide_text.hpp"
#include "windows/win32.hpp"

namespace platform {
namespace {

// Not every SDK names these.
constexpr DWORD exe_machine_type_mismatch = 216;
constexpr DWORD elevation_required = 740;
constexpr DWORD access_disabled_by_policy = 1260;

// One row of known_errors: code is matched against the error's value, and name and text are
// printed together.
struct KnownError {
  DWORD code;
  std::string_view name;
  std::string_view text;
};

// The codes a start fails with, in words of our own, as Wine has none for some of them.
constexpr KnownError known_errors[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "the program file does not exist"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND",
     "a directory on the program's path does not exist"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "the program may not be run or is a directory"},
    {ERROR_BAD_EXE_FORMAT, "ERROR_BAD_EXE_FORMAT",
     "the file is not a program that Windows can run"},
    {exe_machine_type_mismatch, "ERROR_EXE_MACHINE_TYPE_MISMATCH",
     "the program is for another processor"},
    {ERROR_DIRECTORY, "ERROR_DIRECTORY", "the working directory does not exist or is no directory"},
    {elevation_required, "ERROR_ELEVATION_REQUIRED", "the program asks for administrator rights"},
    {access_disabled_by_policy, "ERROR_ACCESS_DISABLED_BY_POLICY", "a policy blocks the program"},
};

constexpr std::size_t header_bytes = 4096;

// A name that cannot be converted becomes a placeholder, so a message can still be built.
std::string utf8(std::wstring_view wide) {
  return windows::to_utf8(wide).value_or("(a name that is not Unicode)");
}

// Takes the machine field of the PE header. Unlisted values are printed as a decimal number.
std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "x86 (32-bit)";
    case 0x8664:
      return "x86-64";
    case 0xAA64:
      return "ARM64";
    case 0x01C4:
      return "ARM (32-bit)";
    default:
      return "machine type " + std::to_string(machine);
  }
}

std::string read_header(const std::wstring& path) {
  // The wide path goes through std::filesystem::path so that non-ANSI names open. A short or
  // unreadable file gives a short or empty string.
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::string header(header_bytes, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<std::size_t>(in.gcount()));
  return header;
}

template <typename Number>
bool read_number(std::string_view bytes, std::size_t at, Number& number) {
  // Fails rather than read past the bytes given. The value is copied in host byte order.
  if (at + sizeof number > bytes.size()) {
    return false;
  }
  std::memcpy(&number, bytes.data() + at, sizeof number);
  return true;
}

// What the file is, for a start that found it no program of this system's.
std::string describe_content(std::string_view header) {
  if (header.starts_with("\x7F"
                         "ELF")) {
    return "it is a Linux (ELF) program";
  }
  if (header.starts_with("#!")) {
    return "it is a script with a #! line, which Windows does not read; start its interpreter "
           "instead";
  }
  // In an MZ file, offset 0x3C holds where the "PE\0\0" signature starts, and the machine field
  // follows the signature's four bytes.
  std::uint32_t pe_offset = 0;
  std::uint16_t machine = 0;
  if (header.starts_with("MZ") && read_number(header, 0x3C, pe_offset) &&
      header.substr(pe_offset, 4) == std::string_view("PE\0\0", 4) &&
      read_number(header, pe_offset + 4, machine)) {
    return "it is a Windows program for " + machine_name(machine) +
           "; this Windows may not run it here";
  }
  return "it is not a program at all";
}

// build_command_line refuses with an invalid argument; says which part and why.
std::vector<std::string> explain_refusal(const Command& command, const std::wstring& program) {
  // These are checked before the arguments, as the path alone already explains the refusal.
  if (program.find(L'"') != std::wstring::npos || program.find(L'\0') != std::wstring::npos) {
    return {"the program path holds a quote or a NUL, which no Windows command line can pass"};
  }
  std::vector<std::wstring> arguments;
  for (const auto& argument : command.args()) {
    // A failed conversion (a non-zero return) leaves nothing this function can explain, so it
    // returns no lines.
    if (windows::to_wide(argument, arguments.emplace_back())) {
      return {};
    }
  }
  bool batch = windows::is_batch_file(program);
  // A batch file's own path is checked first. A non-empty culprit stops the loop below before any
  // argument is looked at.
  std::string culprit = batch && windows::has_interpreter_meaning(program) ? "its path" : "";
  for (std::size_t i = 0; i < arguments.size() && culprit.empty(); ++i) {
    // NULs are reported for every program, not only batch files.
    if (arguments[i].find(L'\0') != std::wstring::npos) {
      return {"argument " + std::to_string(i + 1) + " holds a NUL, which no command line can pass"};
    }
    if (batch && windows::has_interpreter_meaning(arguments[i])) {
      // The argument is shown in its original UTF-8; i matches because arguments were converted in
      // order.
      culprit = "argument " + std::to_string(i + 1) + " (" + command.args()[i] + ")";
    }
  }
  if (culprit.empty()) {
    return {};
  }
  return {utf8(program) +
          " is a batch file, which Windows runs through cmd.exe; cmd.exe would "
          "read a meaning of its own (another command, a variable) into the % ! \" ^ & | < > ( ) "
          "or line break in " +
          culprit +
          ", so the suite does not start it. Start the tool "
          "itself, or a copy of the batch file at a path without such characters."};
}

}  // namespace

std::vector<std::string> explain_start_failure(const Command& command,
                                               const std::error_code& error) {
  std::wstring wide_program;
  // A program name that will not convert, or is empty, gets no explanation.
  if (windows::to_wide(command.program(), wide_program) || wide_program.empty()) {
    return {};
  }
  std::wstring program = windows::resolve_program(wide_program);
  // build_command_line's refusal comes as errc::invalid_argument, which is not in the system
  // category, so it is handled before the category check.
  if (error == std::errc::invalid_argument) {
    return explain_refusal(command, program);
  }
  if (error.category() != std::system_category()) {
    return {};
  }
  std::vector<std::string> lines;
  // Each code appears once in the table, so at most one line comes from it.
  for (const auto& known : known_errors) {
    if (static_cast<int>(known.code) == error.value()) {
      lines.push_back("Windows error " + std::to_string(known.code) + " (" +
                      std::string(known.name) + "): " + std::string(known.text));
    }
  }
  // Only for these two format errors is the file read to say what it actually is.
  if (error.value() == ERROR_BAD_EXE_FORMAT ||
      error.value() == static_cast<int>(exe_machine_type_mismatch)) {
    lines.push_back(utf8(program) +
                    " exists, but cannot be executed: " + describe_content(read_header(program)));
  }
  return lines;
}

}  // namespace platform
