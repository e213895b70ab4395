/*
 * Checks the Windows command-line builder. quote_argument must give the text that the runtime
 * parses back into the same argument. build_command_line joins a program and its arguments, and
 * refuses what cannot be passed exactly. is_batch_file picks out the programs that get the
 * stricter rules for cmd.exe.
 */
#include "windows/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {

using platform::windows::build_command_line;
using platform::windows::is_batch_file;
using platform::windows::quote_argument;

// One case: the raw argument, and the exact text quote_argument must return for it.
struct QuoteRow {
  const wchar_t* argument;
  const wchar_t* quoted;
};

TEST(QuoteArgument, GivesTheTextThatTheRuntimeParsesBack) {
  const QuoteRow rows[] = {
      {L"aaa", L"aaa"},
      {L"", L"\"\""},
      {L"a b c", L"\"a b c\""},
      {L"aa\"bb", L"aa\\\"bb"},
      {L"C:\\", L"C:\\"},
      {L" C:\\", L"\" C:\\\\\""},
      {L"\" \\\" \\", L"\"\\\" \\\\\\\" \\\\\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\\\\b", L"a\\\\b"},
      {L"a\\\\\"b", L"a\\\\\\\\\\\"b"},
      {L"*", L"\"*\""},
      {L"?x", L"\"?x\""},
      {L"%PATH%", L"%PATH%"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(quote_argument(row.argument), row.quoted) << "argument: " << row.argument;
  }
}

TEST(BuildCommandLine, QuotesTheProgramWithoutEscapesAndEveryArgument) {
  // The program path is quoted whole with no escapes. That is why a quote inside a program path is
  // refused in the next case.
  std::wstring line;
  ASSERT_FALSE(
      build_command_line(L"C:\\Program Files\\tool.exe", {L"live", L"", L"a b", L"x\"y"}, line));
  EXPECT_EQ(line, L"\"C:\\Program Files\\tool.exe\" live \"\" \"a b\" x\\\"y");
}

TEST(BuildCommandLine, RefusesWhatCannotBePassedFaithfully) {
  // A NUL would cut short the string the child receives, so it is refused both in an argument and
  // in the program.
  const std::wstring with_nul(L"a\0b", 3);
  std::wstring line;
  EXPECT_EQ(build_command_line(L"tool.exe", {with_nul}, line), std::errc::invalid_argument);
  EXPECT_EQ(build_command_line(with_nul, {}, line), std::errc::invalid_argument);
  EXPECT_EQ(build_command_line(L"C:\\a\"b\\tool.exe", {}, line), std::errc::invalid_argument);
}

TEST(IsBatchFile, KnowsTheExtensionsInAnyCaseAndDespiteTrailingDotsAndBlanks) {
  // Case does not matter, and trailing dots and blanks are ignored, so "run.cmd . " is a batch
  // file. A last extension other than bat or cmd, or no dot at all, is not.
  for (const wchar_t* program :
       {L"run.bat", L"C:\\x\\RUN.CMD", L"run.Bat", L"run.bat.", L"run.cmd . "}) {
    EXPECT_TRUE(is_batch_file(program)) << program;
  }
  for (const wchar_t* program : {L"run.exe", L"run.bat.exe", L"bat", L"run_bat", L"", L"..."}) {
    EXPECT_FALSE(is_batch_file(program)) << program;
  }
}

TEST(BuildCommandLine, RefusesInterpreterCharactersForABatchFileOnly) {
  // For a .bat or .cmd program each of these is refused, while an .exe gets it unchanged. The
  // program path itself is checked the same way.
  const wchar_t* risky[] = {L"%PATH%", L"a&b", L"a|b", L"<in",         L">out",       L"^",
                            L"\"",     L"!x!", L"(x)", L"line\nbreak", L"line\rbreak"};
  std::wstring line;
  for (const wchar_t* argument : risky) {
    EXPECT_EQ(build_command_line(L"C:\\x\\run.BAT", {L"safe", argument}, line),
              std::errc::invalid_argument)
        << argument;
    EXPECT_FALSE(build_command_line(L"C:\\x\\run.exe", {L"safe", argument}, line)) << argument;
  }
  EXPECT_EQ(build_command_line(L"C:\\a&b\\run.cmd", {}, line), std::errc::invalid_argument);
  // Without such characters, a batch file's line is built like any other.
  ASSERT_FALSE(build_command_line(L"C:\\x\\run.cmd", {L"plain", L"two words", L"C:\\dir"}, line));
  EXPECT_EQ(line, L"C:\\x\\run.cmd plain \"two words\" C:\\dir");
}

}  // namespace
