// The contract of run_captured, the same on every system: what reaches the child, what comes
// back from it, and how a run ends what the child left behind.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/live_resources.hpp"
#include "platform/temp_dir.hpp"
#include "selftest_paths.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using selftest::make_temp_dir;
using selftest::utf8;

// The limit of the runs that only the limit ends: long enough for Wine to start a child and a
// grandchild first.
constexpr std::chrono::seconds generous_limit(4);

fs::path child_path() {
  return fs::path(selftest_paths::test_child).make_preferred();
}

platform::Command child_command(std::string mode) {
  return platform::Command(utf8(child_path())).arg(std::move(mode));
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

// The byte at offset i is 'a' + i % 26, as the child writes it.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + i % 26);
  }
  return bytes;
}

// What a shell or the runtime of either system would read into: blanks, quotes, backslashes
// before quotes and at the end, wildcards, variables, interpreter characters, line breaks.
TEST(RunCaptured, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "",
      " ",
      "\t",
      "two words",
      "tab\tinside",
      "\"",
      "\"quoted\"",
      "a\"b",
      "it's",
      "\\\"",
      "a\\\\\"b",
      "end\\",
      "end\\\\",
      "C:\\dir\\",
      " C:\\",
      "\" \\\" \\",
      "*",
      "?x",
      "%PATH%",
      "$HOME",
      "^&|<>",
      "../etc/passwd",
      "line\nbreak",
      "\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80",
  };
  auto command = child_command("args");
  std::string expected;
  for (const auto& arg : args) {
    command.arg(arg);
    expected += std::to_string(arg.size()) + ":" + arg + "\n";
  }
  EXPECT_EQ(stdout_of(command), expected);
}

TEST(RunCaptured, EnvironmentAdditionsReachOnlyTheChild) {
  selftest::ScopedEnv inherited("LIVE_SUITE_REPLACED", "parent value");
  selftest::ScopedEnv passed("LIVE_SUITE_PASSED", "passed through");
  selftest::ScopedEnv absent("LIVE_SUITE_ADDED", nullptr);
  auto command = child_command("env")
                     .arg("LIVE_SUITE_REPLACED")
                     .arg("LIVE_SUITE_PASSED")
                     .arg("LIVE_SUITE_ADDED")
                     .arg("LIVE_SUITE_EMPTY")
                     .arg("LIVE_SUITE_NEVER_SET")
                     .env("LIVE_SUITE_REPLACED", "child value")
                     .env("LIVE_SUITE_ADDED", "\xC3\xA4 added")
                     .env("LIVE_SUITE_EMPTY", "");
  EXPECT_EQ(stdout_of(command),
            "LIVE_SUITE_REPLACED=child value\n"
            "LIVE_SUITE_PASSED=passed through\n"
            "LIVE_SUITE_ADDED=\xC3\xA4 added\n"
            "LIVE_SUITE_EMPTY=\n"
            "LIVE_SUITE_NEVER_SET unset\n");
  EXPECT_EQ(selftest::env_value("LIVE_SUITE_REPLACED"), "parent value");
  EXPECT_EQ(selftest::env_value("LIVE_SUITE_ADDED"), std::nullopt);
  EXPECT_EQ(selftest::env_value("LIVE_SUITE_EMPTY"), std::nullopt);
}

// A name given twice must not reach the child as two entries with the first one winning.
TEST(RunCaptured, LaterAdditionOfTheSameNameWins) {
  auto command = child_command("env").arg("LIVE_SUITE_TWICE").env("LIVE_SUITE_TWICE", "first");
  command.env("LIVE_SUITE_TWICE", "second");
  EXPECT_EQ(stdout_of(command), "LIVE_SUITE_TWICE=second\n");
}

fs::path printed_path(const std::string& line) {
  return selftest::path_from_utf8(line.substr(0, line.find('\n')));
}

TEST(RunCaptured, WorkingDirectoryReachesOnlyTheChild) {
  auto dir = make_temp_dir();
  auto before = fs::current_path();
  auto printed = printed_path(stdout_of(child_command("cwd").current_dir(dir.path())));
  EXPECT_TRUE(fs::equivalent(printed, dir.path())) << printed;
  EXPECT_EQ(fs::current_path(), before);
}

TEST(RunCaptured, MissingWorkingDirectoryIsAnError) {
  auto dir = make_temp_dir();
  platform::ProcessOutput output;
  auto error =
      platform::run_captured(child_command("cwd").current_dir(dir.path() / "absent"), output);
  EXPECT_TRUE(error);
  EXPECT_EQ(output.stdout_bytes.view(), "");
}

// A copy of the child below a directory with a blank, run by a relative path from this
// process's working directory while the child starts in another one: the path is resolved
// against this process's directory, with either separator.
TEST(RunCaptured, RelativeProgramPathIsResolvedAgainstTheParentsDirectory) {
  auto dir = make_temp_dir();
  auto child_dir = make_temp_dir();
  auto copy_name = "child copy" + child_path().extension().string();
  fs::create_directory(dir.path() / "dir with blank");
  fs::copy_file(child_path(), dir.path() / "dir with blank" / copy_name);
  selftest::ScopedCwd in_dir(dir.path());
  const fs::path relative = fs::path("dir with blank") / copy_name;
  for (const auto& program :
       {"./" + relative.generic_string(), relative.generic_string(), relative.string()}) {
    auto command = platform::Command(program).arg("cwd").current_dir(child_dir.path());
    auto printed = printed_path(stdout_of(command));
    EXPECT_TRUE(fs::equivalent(printed, child_dir.path())) << program << ": " << printed;
  }
}

TEST(RunCaptured, StandardInputIsAtEndOfInput) {
  auto output = run(child_command("stdin"));
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.stdout_bytes.view(), "0\n");
}

// A runner that drained stdout to its end before touching stderr would deadlock here, as
// the child blocks on a full stderr pipe and never closes stdout.
TEST(RunCaptured, CapturesLargeStderrWhileStdoutStaysEmpty) {
  constexpr std::size_t size = 8 * 1024 * 1024;
  auto output = run(child_command("flood").arg("8"));
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.stdout_bytes.size(), 0u);
  auto captured = output.stderr_bytes.view();
  ASSERT_EQ(captured.size(), size);
  EXPECT_TRUE(captured == pattern(size));
}

// Sizes around the room a stream starts with and the steps it is read in.
TEST(RunCaptured, CapturesBothStreamsWhole) {
  for (std::size_t size : {0u, 1u, 4095u, 16383u, 16384u, 16385u, 65553u, 300001u}) {
    auto output = run(child_command("both").arg(std::to_string(size)));
    std::string expected = pattern(size);
    EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0)) << size;
    EXPECT_TRUE(output.stdout_bytes.view() == expected) << "stdout of " << size << " bytes";
    EXPECT_TRUE(output.stderr_bytes.view() == expected) << "stderr of " << size << " bytes";
  }
}

TEST(RunCaptured, ReportsTheExitCode) {
  for (int code : {0, 1, 2, 3, 127, 255}) {
    auto output = run(child_command("exit").arg(std::to_string(code)));
    EXPECT_EQ(output.status.code, std::optional<std::int32_t>(code));
    EXPECT_EQ(output.status.signal, 0);
  }
}

TEST(RunCaptured, ProgramThatCannotBeFoundIsAnError) {
  auto dir = make_temp_dir();
  const std::string programs[] = {
      utf8(dir.path() / "absent"),
      "live-suite-no-such-program-on-path",
      "",
  };
  for (const auto& program : programs) {
    platform::ProcessOutput output;
    auto error = platform::run_captured(platform::Command(program), output);
    EXPECT_TRUE(selftest::is_not_found(error))
        << "program \"" << program << "\": " << error.message();
  }
}

// The first child runs while the second starts, so it would inherit the first run's pipes
// if they leaked; the first run then could not see end of output until the second child
// ended. The second child only ends once the first run has returned.
TEST(RunCaptured, ConcurrentRunsDoNotWaitForEachOther) {
  auto dir = make_temp_dir();
  auto path = [&](const char* name) { return utf8(dir.path() / name); };
  std::atomic<bool> second_finished = false;
  std::atomic<bool> first_finished_while_second_ran = false;
  platform::ProcessOutput first_output;
  platform::ProcessOutput second_output;

  std::jthread first([&] {
    first_output = run(child_command("wait").arg(path("first-started")).arg(path("first-go")));
    first_finished_while_second_ran = !second_finished;
  });
  bool first_started = selftest::wait_for_file(dir.path() / "first-started");
  std::jthread second([&] {
    second_output = run(child_command("wait").arg(path("second-started")).arg(path("second-go")));
    second_finished = true;
  });
  bool second_started = selftest::wait_for_file(dir.path() / "second-started");
  selftest::touch(dir.path() / "first-go");
  first.join();
  selftest::touch(dir.path() / "second-go");
  second.join();

  EXPECT_TRUE(first_started);
  EXPECT_TRUE(second_started);
  EXPECT_TRUE(first_finished_while_second_ran);
  EXPECT_EQ(first_output.stdout_bytes.view(), "released\n");
  EXPECT_EQ(second_output.stdout_bytes.view(), "released\n");
}

TEST(RunCapturedLimit, ChildWithinTheLimitGivesItsOutcome) {
  platform::RunLimits limits;
  limits.timeout = std::chrono::minutes(1);
  platform::ProcessOutput output;
  auto error = platform::run_captured(child_command("exit").arg("3"), output, limits);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(3));
}

// The child and the process it started wait for a file that never comes; the limit must end
// both, and the child is reaped by the time the run returns.
TEST(RunCapturedLimit, ChildStillRunningAtTheLimitIsKilledWithWhatItStarted) {
  auto dir = make_temp_dir();
  auto started = dir.path() / "started";
  platform::RunLimits limits;
  limits.timeout = generous_limit;
  platform::ProcessOutput output;
  auto command =
      child_command("wait-with-holder").arg(utf8(started)).arg(utf8(dir.path() / "never"));
  auto error = platform::run_captured(command, output, limits);
  EXPECT_EQ(error, platform::run_errc::timed_out) << error.message();
  EXPECT_EQ(error.message(), "timed out");
  long child = selftest::read_process_id(started);
  ASSERT_GT(child, 0) << "the child did not start within the limit";
  EXPECT_TRUE(selftest::process_is_gone(child));
  long holder = selftest::read_process_id(dir.path() / "started.holder");
  ASSERT_GT(holder, 0) << "the holder did not start within the limit";
  EXPECT_TRUE(selftest::process_ends(holder));
}

// Without a time limit too: the run waits the grace period, ends the holder and counts it.
TEST(RunCaptured, OutputHeldOpenByWhatTheChildLeftEndsAfterTheGraceWithIt) {
  auto dir = make_temp_dir();
  auto started = dir.path() / "holder-started";
  platform::ProcessOutput output;
  auto command = child_command("leave-holder").arg(utf8(started)).arg(utf8(dir.path() / "never"));
  auto error = platform::run_captured(command, output);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.leaked_processes, 1u);
  ASSERT_TRUE(selftest::wait_for_file(started));
  EXPECT_TRUE(selftest::process_ends(selftest::read_process_id(started)));
}

// The sweep is final for the whole process, so it runs in a process of its own, with a directory
// of its own for temporary ones. A run waits for a child that only the sweep ends; the sweep is
// repeated until the run returns, as the child may not be registered yet at the first. The exit
// code names what went wrong: 1 the run did not end by the kill, 2 a live directory survived,
// 4 a later creation was not refused, 8 a later run was not refused, 16 something was left
// behind, 32 the test's own directory could not be made.
[[noreturn]] void end_live_resources_then_start_again() {
  auto base = fs::temp_directory_path() /
              ("sweep-test-" + std::to_string(std::random_device()()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::error_code made;
  if (!fs::create_directory(base, made)) {
    std::_Exit(32);
  }
  selftest::set_env(selftest::temp_root_variable(), utf8(base).c_str());
  int failures = 0;
  platform::TempDir live;
  platform::TempDir::create("live-", live);
  fs::create_directories(live.path() / "nested" / "deeper");
  selftest::touch(live.path() / "nested" / "deeper" / "file.txt");
  auto started = live.path() / "started";
  std::atomic<bool> finished = false;
  platform::ProcessOutput output;
  std::error_code error;
  std::thread runner([&] {
    error = platform::run_captured(
        child_command("wait").arg(utf8(started)).arg(utf8(base / "never")), output);
    finished = true;
  });
  if (selftest::wait_for_file(started)) {
    for (int attempt = 0; attempt < 2000 && !finished; ++attempt) {
      platform::end_live_resources();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  runner.join();
  if (error || output.stdout_bytes.view() == "released\n" || output.status.code == 0) {
    failures |= 1;
  }
  if (selftest::present(live.path())) {
    failures |= 2;
  }
  platform::TempDir late;
  if (platform::TempDir::create("late-", late) != std::errc::operation_canceled ||
      !late.path().empty()) {
    failures |= 4;
  }
  platform::ProcessOutput late_output;
  if (platform::run_captured(child_command("exit").arg("0"), late_output) !=
      std::errc::operation_canceled) {
    failures |= 8;
  }
  if (!fs::is_empty(base)) {
    failures |= 16;
  }
  fs::remove_all(base, made);
  std::_Exit(failures);
}

TEST(EndLiveResourcesDeathTest, EndsRunsRemovesDirectoriesAndRefusesLaterOnes) {
  EXPECT_EXIT(end_live_resources_then_start_again(), testing::ExitedWithCode(0), "");
}

}  // namespace
