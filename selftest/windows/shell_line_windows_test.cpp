// The lines for cmd.exe that a failure shows, and what it says about a program that Windows
// cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/shell_line.hpp"
#include "test_support.hpp"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// One named case: a Command and the exact cmd.exe line shell_line must give for it. The name
// labels the instantiated test.
struct ShellLineRow {
  const char* name;
  platform::Command command;
  std::string line;
};

// Each line must paste into cmd.exe and start the same program with the same arguments.
const ShellLineRow shell_line_rows[] = {
    {"plain", platform::Command("C:\\kiv.exe").arg("live").arg("list"), "C:\\kiv.exe live list"},
    {"blank_in_program", platform::Command("C:\\my tools\\kiv.exe"), "\"C:\\my tools\\kiv.exe\""},
    {"interpreter_characters", platform::Command("kiv").arg("a&b").arg("(x)").arg("50%"),
     "kiv \"a&b\" \"(x)\" \"50%\""},
    {"quote_and_backslashes", platform::Command("kiv").arg("say \"hi\"").arg("C:\\a b\\"),
     "kiv \"say \\\"hi\\\"\" \"C:\\a b\\\\\""},
    {"empty_argument", platform::Command("kiv").arg(""), "kiv \"\""},
    {"environment_and_directory",
     platform::Command("C:\\kiv.exe")
         .arg("live")
         .env("HOME", "C:\\h w")
         .current_dir("C:\\h w\\repo"),
     "cd /d \"C:\\h w\\repo\" && set \"HOME=C:\\h w\" && C:\\kiv.exe live"},
};

class CmdLine : public testing::TestWithParam<ShellLineRow> {};

// Arguments holding &, parentheses or % are quoted. Inside quotes, a quote gets a backslash, and a
// trailing backslash is doubled so the closing quote survives. The directory and environment steps
// come first, joined by &&.
TEST_P(CmdLine, ReadsAsACmdLine) {
  EXPECT_EQ(platform::shell_line(GetParam().command), GetParam().line);
}

// The lambda turns each row's name into the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(ShellLine, CmdLine, testing::ValuesIn(shell_line_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Why the start failed, as the case's output says it, for the error the start really gave.
std::vector<std::string> explained_start(const platform::Command& command) {
  platform::ProcessOutput output;
  // The command is really run, so explain_start_failure works on the error Windows actually gave.
  // A start that succeeds fails the test.
  auto error = platform::run_captured(command, output);
  EXPECT_TRUE(error) << "the program started";
  return platform::explain_start_failure(command, error);
}

TEST(StartFailure, ATextFileNamedExeIsNoProgram) {
  auto dir = selftest::make_temp_dir();
  auto file = dir.path() / "not-a-program.exe";
  // A text file with an .exe name makes the start fail with Windows error 193.
  std::ofstream(file, std::ios::binary) << "just text\r\n";
  auto lines = explained_start(platform::Command(file.string()).arg("live"));
  EXPECT_THAT(lines, Contains("Windows error 193 (ERROR_BAD_EXE_FORMAT): the file is not a "
                              "program that Windows can run"));
  EXPECT_THAT(lines, Contains(file.string() +
                              " exists, but cannot be executed: it is not a program at all"));
}

TEST(StartFailure, ABatchFileWithAnArgumentCmdWouldReadIsRefusedWithTheReason) {
  auto dir = selftest::make_temp_dir();
  auto file = dir.path() / "kiv.bat";
  std::ofstream(file, std::ios::binary) << "@echo off\r\n";
  // The second argument holds &, so the start is refused. The explanation is a single line that
  // names the file and numbers the arguments from 1.
  auto lines = explained_start(platform::Command(file.string()).arg("live").arg("a&b"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("kiv.bat is a batch file, which Windows runs through cmd.exe"));
  EXPECT_THAT(lines[0], HasSubstr("argument 2 (a&b)"));
}

}  // namespace
