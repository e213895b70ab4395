// What run_captured does where Windows differs from other systems: variable names without case,
// 32-bit exit codes, batch files that cmd.exe would read, and handles a child could inherit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "selftest_paths.hpp"
#include "test_support.hpp"
#include "windows/unique_handle.hpp"
#include "windows/win32.hpp"
#include "windows_support.hpp"

namespace {

namespace fs = std::filesystem;
using platform::windows::UniqueHandle;
using selftest::make_temp_dir;
using selftest::utf8;

platform::Command child_command(std::string mode) {
  return platform::Command(utf8(fs::path(selftest_paths::test_child).make_preferred()))
      .arg(std::move(mode));
}

platform::ProcessOutput run(const platform::Command& command) {
  platform::ProcessOutput output;
  auto error = platform::run_captured(command, output);
  EXPECT_FALSE(error) << error.message();
  return output;
}

// The block holds one entry for the name, the addition's, whatever case the inherited one had.
TEST(RunCapturedWindows, AdditionsReplaceInheritedVariablesIgnoringCase) {
  selftest::ScopedEnv inherited("LIVE_SUITE_PROBE", "parent value");
  auto replaced =
      child_command("env-entries").arg("LIVE_SUITE_PROBE").env("live_suite_probe", "child value");
  auto output = run(replaced);
  EXPECT_EQ(output.stdout_bytes.view(), "live_suite_probe=child value\n");
  EXPECT_EQ(selftest::env_value("LIVE_SUITE_PROBE"), "parent value");
}

TEST(RunCapturedWindows, ExitCodesAreSigned32BitValues) {
  struct Row {
    const char* exit_code;
    std::int32_t expected;
  };
  const Row rows[] = {
      {"0xC0000005", -1073741819},
      {"0xFFFFFFFF", -1},
  };
  for (const auto& row : rows) {
    auto output = run(child_command("exit").arg(row.exit_code));
    EXPECT_EQ(output.status.code, std::optional<std::int32_t>(row.expected)) << row.exit_code;
    EXPECT_EQ(output.status.signal, 0);
  }
}

// The program need not exist: the refusal comes before any start.
TEST(RunCapturedWindows, BatchFileWithInterpreterCharactersIsRefused) {
  auto dir = make_temp_dir();
  platform::ProcessOutput output;
  auto program = utf8(dir.path() / "run.cmd");
  EXPECT_EQ(platform::run_captured(platform::Command(program).arg("a&calc"), output),
            std::errc::invalid_argument);
  EXPECT_EQ(platform::run_captured(platform::Command(program).arg("plain"), output),
            selftest::file_not_found());
}

// The inheritable pipe stands for another run's pipe end at the moment that run starts its own
// child: a child inheriting it would keep the pipe open, and the other run waiting.
TEST(RunCapturedWindows, ChildInheritsNoHandleButItsStandardOnes) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  auto dir = make_temp_dir();
  auto started = dir.path() / "started";
  auto go = dir.path() / "go";
  platform::ProcessOutput output;
  {
    std::jthread running(
        [&] { output = run(child_command("wait").arg(utf8(started)).arg(utf8(go))); });
    bool child_started = selftest::wait_for_file(started);
    writer.reset();
    DWORD available = 0;
    bool writer_alive = ::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr);
    DWORD peek_error = ::GetLastError();
    selftest::touch(go);
    EXPECT_TRUE(child_started);
    EXPECT_FALSE(writer_alive);
    EXPECT_EQ(peek_error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
  EXPECT_EQ(output.stdout_bytes.view(), "released\n");
}

}  // namespace
