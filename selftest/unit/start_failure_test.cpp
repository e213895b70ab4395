// What the case's output says about a program that exists but cannot be started, for the error
// that the start really gave.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An ELF header for `machine` whose one program header names `loader`, nothing to run.
std::string elf_program(Elf64_Half machine, const std::string& loader) {
  // Zero-initialised, so every field not set below, entry point and flags included, is 0.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  // The one program header follows the 64-byte ELF header at once, and the loader path follows it
  // at 64 + 56 = 120.
  header.e_phoff = sizeof header;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  Elf64_Phdr interpreter{};
  interpreter.p_type = PT_INTERP;
  interpreter.p_offset = sizeof header + sizeof interpreter;
  // The size counts the NUL appended at the end: 15 for /no/such/ld.so.
  interpreter.p_filesz = loader.size() + 1;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(&interpreter), sizeof interpreter);
  return bytes + loader + '\0';
}

// One program on disk and text that must appear in its explanation; content is written as the
// file's bytes before permissions are applied.
struct StartRow {
  const char* name;
  std::string content;  // empty: the program is a directory
  fs::perms permissions = fs::perms::owner_all;
  std::string explanation;
};

// Both ELF rows name the same missing loader and differ only in e_machine; the other-machine text
// stops at "this system runs" so it holds whatever the host is.
const StartRow start_rows[] = {
    {"missing_interpreter", "#!/no/such/interpreter -x\necho hi\n", fs::perms::owner_all,
     "exists, but cannot be executed: the interpreter /no/such/interpreter that its first line "
     "(#!) names does not exist"},
    {"crlf_shebang", "#!/bin/sh\r\necho hi\r\n", fs::perms::owner_all,
     "exists, but cannot be executed: its first line ends in a carriage return"},
    {"missing_loader", elf_program(EM_X86_64, "/no/such/ld.so"), fs::perms::owner_all,
     "exists, but cannot be executed: its loader /no/such/ld.so does not exist"},
    {"program_for_another_machine", elf_program(EM_RISCV, "/no/such/ld.so"), fs::perms::owner_all,
     "exists, but cannot be executed: it is a program for RISC-V; this system runs"},
    {"text_without_interpreter", "just some text\n", fs::perms::owner_all,
     "exists, but cannot be executed: it is neither a program for this system nor a script"},
    {"not_executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write,
     "exists, but is not executable"},
    {"directory", "", fs::perms::owner_all, "is a directory, not a program"},
};

class StartFailure : public testing::TestWithParam<StartRow> {};

TEST_P(StartFailure, IsExplainedBeyondTheSystemsError) {
#if !defined(__x86_64__)
  // The split literal keeps the hex escape from taking E as a digit; only the ELF rows start with
  // these bytes.
  if (GetParam().content.starts_with("\x7F"
                                     "ELF")) {
    GTEST_SKIP() << "the ELF rows are written for an x86-64 machine";
  }
#endif
  platform::TempDir dir;
  // create reports failure as a non-empty error code, so false means the directory exists.
  ASSERT_FALSE(platform::TempDir::create("start-failure-", dir));
  fs::path program = dir.path() / "tool";
  if (GetParam().content.empty()) {
    fs::create_directory(program);
  } else {
    // The stream is a temporary closed at the end of this statement, so the bytes are on disk
    // before the mode changes and the run.
    std::ofstream(program, std::ios::binary) << GetParam().content;
    fs::permissions(program, GetParam().permissions);
  }
  platform::Command command(program.string());
  platform::ProcessOutput output;
  auto error = platform::run_captured(command, output);
  // Each row must fail at the start itself; a program that ran would leave nothing to explain.
  ASSERT_TRUE(error) << "the program started";
  auto lines = platform::explain_start_failure(command, error);
  ASSERT_EQ(lines.size(), 1u) << error.message();
  // rfind from position 0 is a starts-with test: the line opens with the program's path and a
  // space.
  EXPECT_EQ(lines[0].rfind(program.string() + " ", 0), 0u) << lines[0];
  EXPECT_THAT(lines[0], HasSubstr(GetParam().explanation));
}

INSTANTIATE_TEST_SUITE_P(Programs, StartFailure, testing::ValuesIn(start_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// For a path with nothing at it the system's error is the whole story, so no line is added.
TEST(StartFailure, OfAMissingFileAddsNothing) {
  platform::Command command("/no/such/program");
  platform::ProcessOutput output;
  auto error = platform::run_captured(command, output);
  ASSERT_TRUE(error);
  EXPECT_THAT(platform::explain_start_failure(command, error), ElementsAre());
}

}  // namespace
