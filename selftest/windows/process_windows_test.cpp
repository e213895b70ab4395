#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "windows/unique_handle.hpp"
#include "windows/win32.hpp"
#include "windows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using platform::windows::UniqueHandle;
using windows_test::child_path;
using windows_test::make_temp_dir;
using windows_test::ScopedCwd;
using windows_test::ScopedEnv;
using windows_test::touch;

// The limit of the runs that only the limit ends: long enough for Wine to start a child and a
// grandchild first.
constexpr std::chrono::seconds generous_limit(4);

platform::Command child_command(std::string mode) {
  return platform::Command(windows_test::utf8(child_path().wstring())).arg(std::move(mode));
}

platform::ProcessOutput run(const platform::Command& command,
                            const platform::RunLimits& limits = {}) {
  platform::ProcessOutput output;
  auto error = platform::run_captured(command, output, limits);
  EXPECT_FALSE(error) << error.message();
  return output;
}

std::string stdout_of(const platform::Command& command) {
  auto output = run(command);
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0))
      << std::string(output.stderr_bytes.view());
  return std::string(output.stdout_bytes.view());
}

std::string length_prefixed(const std::vector<std::string>& args) {
  std::string lines;
  for (const auto& arg : args) {
    lines += std::to_string(arg.size()) + ":" + arg + "\n";
  }
  return lines;
}

// The child expands no wildcards: Wine's runtime would expand quoted ones too, unlike Windows'.
TEST(RunCapturedWindows, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "",        " ",         "\t",    "two words",   "tab\tinside",
      "\"",      "a\"b",      "\\\"",  "a\\\\\"b",    "end\\",
      "end\\\\", "C:\\dir\\", " C:\\", "\" \\\" \\",  "*",
      "?x",      "%PATH%",    "^&|<>", "line\nbreak", "\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80",
  };
  auto command = child_command("args");
  for (const auto& arg : args) {
    command.arg(arg);
  }
  EXPECT_EQ(stdout_of(command), length_prefixed(args));
}

// The copy's directory holds a blank, and its relative path, with either separator, is resolved
// against this process's working directory although the child starts in another one.
TEST(RunCapturedWindows, RelativeProgramPathWithABlankIsResolvedAgainstTheParentsDirectory) {
  auto dir = make_temp_dir();
  auto child_dir = make_temp_dir();
  fs::create_directory(dir.path() / "dir with blank");
  fs::copy_file(child_path(), dir.path() / "dir with blank" / "child copy.exe");
  ScopedCwd in_dir(dir.path());
  for (const char* program : {"dir with blank\\child copy.exe", "dir with blank/child copy.exe"}) {
    auto command = platform::Command(program).arg("args").arg("x y").current_dir(child_dir.path());
    EXPECT_EQ(stdout_of(command), "3:x y\n") << program;
  }
}

TEST(RunCapturedWindows, AdditionsReplaceInheritedVariablesIgnoringCaseForTheChildOnly) {
  ScopedEnv inherited(L"LIVE_SUITE_PROBE", L"parent value");
  ScopedEnv absent(L"LIVE_SUITE_ADDED", nullptr);
  auto replaced =
      child_command("env-entries").arg("LIVE_SUITE_PROBE").env("live_suite_probe", "child value");
  EXPECT_EQ(stdout_of(replaced), "live_suite_probe=child value\n");
  auto added = child_command("env")
                   .arg("LIVE_SUITE_ADDED")
                   .arg("LIVE_SUITE_NEVER_SET")
                   .env("LIVE_SUITE_ADDED", "\xC3\xA4 added");
  EXPECT_EQ(stdout_of(added), "LIVE_SUITE_ADDED=\xC3\xA4 added\nLIVE_SUITE_NEVER_SET unset\n");
  EXPECT_EQ(windows_test::read_env_wide(L"LIVE_SUITE_PROBE"), L"parent value");
  EXPECT_EQ(windows_test::read_env_wide(L"LIVE_SUITE_ADDED"), std::nullopt);
}

TEST(RunCapturedWindows, ExitCodesAreSigned32BitValues) {
  struct Row {
    const char* exit_code;
    std::int32_t expected;
  };
  const Row rows[] = {
      {"0", 0}, {"3", 3}, {"255", 255}, {"0xC0000005", -1073741819}, {"0xFFFFFFFF", -1},
  };
  for (const auto& row : rows) {
    auto output = run(child_command("exit").arg(row.exit_code));
    EXPECT_EQ(output.status.code, std::optional<std::int32_t>(row.expected)) << row.exit_code;
    EXPECT_EQ(output.status.signal, 0);
  }
}

TEST(RunCapturedWindows, CapturesLargeStderrWithoutBlockingStdout) {
  auto output = run(child_command("flood").arg("8"));
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.stdout_bytes.view(), "flooded\n");
  auto captured = output.stderr_bytes.view();
  ASSERT_EQ(captured.size(), 8u * 1024 * 1024);
  std::size_t first_wrong = captured.size();
  for (std::size_t i = 0; i < captured.size(); ++i) {
    if (captured[i] != static_cast<char>('a' + i % (1024 * 1024) % 26)) {
      first_wrong = i;
      break;
    }
  }
  EXPECT_EQ(first_wrong, captured.size());
}

platform::RunLimits generous_limits() {
  platform::RunLimits limits;
  limits.timeout = generous_limit;
  return limits;
}

TEST(RunCapturedWindows, TimeLimitKillsTheChildAndWhatItStarted) {
  platform::ProcessOutput output;
  auto error =
      platform::run_captured(child_command("sleep-with-sleeper"), output, generous_limits());
  EXPECT_EQ(error, platform::run_errc::timed_out) << error.message();
  EXPECT_TRUE(windows_test::process_ends(std::string(output.stdout_bytes.view())));
}

// Without a time limit too: after the grace period the grandchild is ended and counted.
TEST(RunCapturedWindows, OutputHeldOpenByAGrandchildEndsTheRunWithTheGrandchild) {
  platform::ProcessOutput output;
  auto error = platform::run_captured(child_command("leave-sleeper"), output);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.leaked_processes, 1u);
  EXPECT_TRUE(windows_test::process_ends(std::string(output.stdout_bytes.view())));
}

// The program need not exist: the refusal comes before any start.
TEST(RunCapturedWindows, BatchFileWithInterpreterCharactersIsRefused) {
  auto dir = make_temp_dir();
  platform::ProcessOutput output;
  auto program = windows_test::utf8((dir.path() / "run.cmd").wstring());
  EXPECT_EQ(platform::run_captured(platform::Command(program).arg("a&calc"), output),
            std::errc::invalid_argument);
  EXPECT_EQ(platform::run_captured(platform::Command(program).arg("plain"), output),
            windows_test::file_not_found());
}

// Two runs at once: the first ends while the second's child still runs.
TEST(RunCapturedWindows, ConcurrentRunsEndIndependently) {
  auto dir = make_temp_dir();
  auto path = [&](const char* name) { return windows_test::utf8((dir.path() / name).wstring()); };
  std::atomic<bool> second_finished = false;
  std::atomic<bool> first_finished_while_second_ran = false;
  platform::ProcessOutput first_output;
  platform::ProcessOutput second_output;

  std::jthread first([&] {
    first_output = run(child_command("wait").arg(path("first-started")).arg(path("first-go")));
    first_finished_while_second_ran = !second_finished;
  });
  ASSERT_TRUE(windows_test::wait_for_file(dir.path() / "first-started"));
  std::jthread second([&] {
    second_output = run(child_command("wait").arg(path("second-started")).arg(path("second-go")));
    second_finished = true;
  });
  bool second_started = windows_test::wait_for_file(dir.path() / "second-started");
  touch(dir.path() / "first-go");
  first.join();
  touch(dir.path() / "second-go");
  second.join();

  EXPECT_TRUE(second_started);
  EXPECT_TRUE(first_finished_while_second_ran);
  EXPECT_EQ(first_output.stdout_bytes.view(), "released\n");
  EXPECT_EQ(second_output.stdout_bytes.view(), "released\n");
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
    std::jthread running([&] {
      output = run(child_command("wait")
                       .arg(windows_test::utf8(started.wstring()))
                       .arg(windows_test::utf8(go.wstring())));
    });
    bool child_started = windows_test::wait_for_file(started);
    writer.reset();
    DWORD available = 0;
    bool writer_alive = ::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr);
    DWORD peek_error = ::GetLastError();
    touch(go);
    EXPECT_TRUE(child_started);
    EXPECT_FALSE(writer_alive);
    EXPECT_EQ(peek_error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
  EXPECT_EQ(output.stdout_bytes.view(), "released\n");
}

}  // namespace
