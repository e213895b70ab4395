// Why a program that exists cannot be started: the system's error (ENOENT for a missing
// interpreter, ENOEXEC for a foreign program) names the program, not what is wrong with it.
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/process.hpp"
#include "posix/error.hpp"
#include "posix/program_path.hpp"

namespace platform {
namespace {

// Enough for the #! line and the ELF header with its program headers in all usual programs.
constexpr std::size_t header_bytes = 4096;

#if defined(__x86_64__)
constexpr unsigned own_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned own_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned own_machine = EM_386;
#else
constexpr unsigned own_machine = EM_NONE;
#endif

std::string machine_name(unsigned machine) {
  switch (machine) {
    case EM_386:
      return "x86 (32-bit)";
    case EM_X86_64:
      return "x86-64";
    case EM_ARM:
      return "ARM (32-bit)";
    case EM_AARCH64:
      return "ARM64";
    case EM_RISCV:
      return "RISC-V";
    case EM_PPC64:
      return "PowerPC64";
    case EM_S390:
      return "s390";
    default:
      return "ELF machine " + std::to_string(machine);
  }
}

// Reads at most header_bytes from the start of the file. A file that cannot be opened or is
// shorter gives a shorter or empty string, because the result is cut to gcount, so every parser
// below checks the size before reading.
std::string read_header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string header(header_bytes, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<std::size_t>(in.gcount()));
  return header;
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The #! line names its interpreter up to the first blank; a CR there is part of the name.
std::vector<std::string> explain_script(std::string_view header) {
  // The header starts with "#!", so substr(2) is valid. With no newline, find gives npos, npos - 2
  // is huge and substr keeps the rest of the header. For "#!/bin/sh -e\n" the line is "/bin/sh
  // -e".
  std::string_view line = header.substr(2, header.find('\n') - 2);
  auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    return {"its first line starts with #! but names no interpreter"};
  }
  std::string_view interpreter = line.substr(start);
  // This cuts "/bin/sh -e" to "/bin/sh". A CR is not a blank, so it stays part of the name and is
  // caught next.
  interpreter = interpreter.substr(0, interpreter.find_first_of(" \t"));
  if (interpreter.ends_with('\r')) {
    return {
        "its first line ends in a carriage return (Windows line ends), so the system looks "
        "for an interpreter named '" +
        std::string(interpreter.substr(0, interpreter.size() - 1)) +
        "\\r', which does not exist; convert the file to LF line ends"};
  }
  // The interpreter is checked as the #! line writes it, with no PATH lookup, as the system reads
  // it.
  if (!exists(std::string(interpreter))) {
    return {"the interpreter " + std::string(interpreter) +
            " that its first line (#!) names does not exist"};
  }
  // An empty result means nothing is wrong that can be seen here, and the caller adds no text.
  return {};
}

template <typename Header, typename ProgramHeader>
std::string loader_of(std::string_view file) {
  Header elf{};
  // The header is copied into a zeroed struct rather than cast, so the bytes need no alignment.
  // explain_elf has already checked that sizeof Header bytes are there.
  std::memcpy(&elf, file.data(), sizeof elf);
  for (unsigned i = 0; i < elf.e_phnum; ++i) {
    std::size_t at = elf.e_phoff + std::size_t{i} * elf.e_phentsize;
    // Entries past the bytes read end the search, so a loader is found only if its program header
    // lies within the first header_bytes.
    if (at + sizeof(ProgramHeader) > file.size()) {
      break;
    }
    ProgramHeader segment{};
    std::memcpy(&segment, file.data() + at, sizeof segment);
    // The PT_INTERP segment holds the loader path, ended by a NUL that is cut off. A segment that
    // reaches past the bytes read is skipped.
    if (segment.p_type == PT_INTERP && segment.p_offset + segment.p_filesz <= file.size()) {
      std::string_view path = file.substr(segment.p_offset, segment.p_filesz);
      return std::string(path.substr(0, path.find('\0')));
    }
  }
  return {};
}

std::vector<std::string> explain_elf(std::string_view header, int error) {
  // Any class byte other than ELFCLASS64, and a header too short to hold one, is read as 32-bit.
  bool is_64_bit = header.size() > EI_CLASS && header[EI_CLASS] == ELFCLASS64;
  std::size_t header_size = is_64_bit ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (header.size() < header_size) {
    return {"it starts like an ELF program but is cut short"};
  }
  Elf64_Half machine = 0;
  // e_machine sits at the same offset in the 32-bit and 64-bit layouts, so the Elf64 offset serves
  // both.
  std::memcpy(&machine, header.data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
  if (machine != own_machine) {
    return {"it is a program for " + machine_name(machine) + "; this system runs " +
            machine_name(own_machine) + " programs"};
  }
  // The machine matches but the system still refused the format, so the file itself is the
  // problem. With ENOENT the search goes on to the loader.
  if (error == ENOEXEC) {
    return {"it is an ELF program for this machine that the system cannot load (damaged?)"};
  }
  std::string loader = is_64_bit ? loader_of<Elf64_Ehdr, Elf64_Phdr>(header)
                                 : loader_of<Elf32_Ehdr, Elf32_Phdr>(header);
  // A program with no PT_INTERP yields an empty loader and no message.
  if (!loader.empty() && !exists(loader)) {
    return {"its loader " + loader +
            " does not exist on this system (a program built for another system?)"};
  }
  return {};
}

std::vector<std::string> explain_content(const std::string& program, int error) {
  std::string header = read_header(program);
  std::vector<std::string> lines;
  if (header.starts_with("#!")) {
    lines = explain_script(header);
  } else if (header.starts_with("\x7F"
                                "ELF")) {
    lines = explain_elf(header, error);
  } else if (header.starts_with("MZ")) {
    lines = {"it is a Windows program"};
  } else if (error == ENOEXEC) {
    lines = {
        "it is neither a program for this system nor a script whose first line names its "
        "interpreter (#!)"};
  }
  // Every finding is prefixed with the program path, so each line stands on its own.
  for (auto& line : lines) {
    line = program + " exists, but cannot be executed: " + line;
  }
  return lines;
}

}  // namespace

std::vector<std::string> explain_start_failure(const Command& command,
                                               const std::error_code& error) {
  if (!posix::is_system_error(error)) {
    return {};
  }
  // The command's program is turned into the file the system would run; an empty result means none
  // was found.
  std::string program = posix::resolve_program(command.program());
  struct stat info {};
  if (program.empty() || ::stat(program.c_str(), &info) != 0) {
    return {};  // nothing there: the error says so
  }
  // Checked first, since a directory also fails with EACCES.
  if (S_ISDIR(info.st_mode)) {
    return {program + " is a directory, not a program"};
  }
  if (error.value() == EACCES) {
    // No execute bit for anyone means the mode is at fault. With some x bit set, the refusal must
    // come from elsewhere.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
      return {program + " exists, but is not executable (no x in its mode)"};
    }
    return {program +
            " is executable, but the system refuses to run it (is its file system "
            "mounted noexec?)"};
  }
  // The file exists, so ENOENT here points at a missing interpreter or loader named inside it.
  if (error.value() == ENOENT || error.value() == ENOEXEC) {
    return explain_content(program, error.value());
  }
  return {};
}

}  // namespace platform
