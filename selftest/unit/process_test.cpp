#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/live_resources.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const std::string probe = PROBE_CHILD;

platform::Command probe_command(std::string mode) {
  return platform::Command(probe).arg(std::move(mode));
}

platform::ProcessOutput run(const platform::Command& command) {
  platform::ProcessOutput output;
  auto error = platform::run_captured(command, output);
  EXPECT_FALSE(error) << error.message();
  return output;
}

std::string stdout_of(const platform::Command& command) {
  auto output = run(command);
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0))
      << std::string(output.stderr_bytes.view());
  return std::string(output.stdout_bytes.view());
}

platform::TempDir make_temp_dir() {
  platform::TempDir dir;
  auto error = platform::TempDir::create("process-test-", dir);
  EXPECT_FALSE(error) << error.message();
  return dir;
}

// Sets a variable of this process for one test and restores the earlier state after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    ::setenv(name, value, 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Restores this process's working directory after a test that changes it.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(RunCaptured, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "two words",     "\"quoted\"", "it's",  "back\\slash\\", "",
      "../etc/passwd", "*",          "$HOME", "line\nbreak",   "\xC3\xA4\xE2\x82\xAC",
  };
  auto command = probe_command("args");
  std::string expected;
  for (const auto& arg : args) {
    command.arg(arg);
    expected += std::to_string(arg.size()) + ":" + arg + "\n";
  }
  EXPECT_EQ(stdout_of(command), expected);
}

TEST(RunCaptured, EnvironmentAdditionsReachOnlyTheChild) {
  ScopedEnv inherited("PROBE_REPLACED", "parent value");
  ScopedEnv passed("PROBE_PASSED", "passed through");
  ::unsetenv("PROBE_ADDED");
  auto command = probe_command("env")
                     .arg("PROBE_REPLACED")
                     .arg("PROBE_PASSED")
                     .arg("PROBE_ADDED")
                     .arg("PROBE_NEVER_SET")
                     .env("PROBE_REPLACED", "child value")
                     .env("PROBE_ADDED", "");
  EXPECT_EQ(stdout_of(command),
            "PROBE_REPLACED=child value\n"
            "PROBE_PASSED=passed through\n"
            "PROBE_ADDED=\n"
            "PROBE_NEVER_SET unset\n");
  EXPECT_STREQ(std::getenv("PROBE_REPLACED"), "parent value");
  EXPECT_EQ(std::getenv("PROBE_ADDED"), nullptr);
}

// A name given twice must not reach the child as two entries with the first one winning.
TEST(RunCaptured, LaterAdditionOfTheSameNameWins) {
  auto command = probe_command("env").arg("PROBE_TWICE").env("PROBE_TWICE", "first");
  command.env("PROBE_TWICE", "second");
  EXPECT_EQ(stdout_of(command), "PROBE_TWICE=second\n");
}

TEST(RunCaptured, WorkingDirectoryReachesOnlyTheChild) {
  auto dir = make_temp_dir();
  auto before = fs::current_path();
  EXPECT_EQ(stdout_of(probe_command("cwd").current_dir(dir.path())), dir.path().string() + "\n");
  EXPECT_EQ(fs::current_path(), before);
}

TEST(RunCaptured, MissingWorkingDirectoryIsAnError) {
  auto dir = make_temp_dir();
  platform::ProcessOutput output;
  auto error =
      platform::run_captured(probe_command("cwd").current_dir(dir.path() / "absent"), output);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
}

// The probe sits in the build tree; running it as "./probe_child" from its own directory
// while the child starts elsewhere shows which directory the relative path is resolved in.
TEST(RunCaptured, RelativeProgramPathIsResolvedAgainstTheParentsDirectory) {
  auto child_dir = make_temp_dir();
  fs::path program(probe);
  ScopedCwd in_probe_dir(program.parent_path());
  auto command = platform::Command("./" + program.filename().string())
                     .arg("cwd")
                     .current_dir(child_dir.path());
  EXPECT_EQ(stdout_of(command), child_dir.path().string() + "\n");
}

TEST(RunCaptured, StandardInputIsAtEndOfInput) {
  auto output = run(probe_command("stdin"));
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.stdout_bytes.view(), "0\n");
}

// A runner that drained stdout to its end before touching stderr would deadlock here, as
// the child blocks on a full stderr pipe and never closes stdout.
TEST(RunCaptured, CapturesLargeStderrWhileStdoutStaysEmpty) {
  constexpr std::size_t size = 8 * 1024 * 1024;
  auto output = run(probe_command("stderr").arg("8"));
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.stdout_bytes.size(), 0u);
  auto captured = output.stderr_bytes.view();
  ASSERT_EQ(captured.size(), size);
  std::size_t first_wrong = size;
  for (std::size_t i = 0; i < size; ++i) {
    if (captured[i] != static_cast<char>('a' + i % 26)) {
      first_wrong = i;
      break;
    }
  }
  EXPECT_EQ(first_wrong, size);
}

// Sizes around the room a stream starts with and the steps it is read in.
TEST(RunCaptured, CapturesBothStreamsWhole) {
  for (std::size_t size : {0u, 1u, 4095u, 16383u, 16384u, 16385u, 65553u, 300001u}) {
    auto output = run(probe_command("both").arg(std::to_string(size)));
    std::string expected(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      expected[i] = static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0)) << size;
    EXPECT_TRUE(output.stdout_bytes.view() == expected) << "stdout of " << size << " bytes";
    EXPECT_TRUE(output.stderr_bytes.view() == expected) << "stderr of " << size << " bytes";
  }
}

TEST(RunCaptured, ReportsTheExitCode) {
  for (int code : {0, 1, 2, 127, 255}) {
    auto output = run(probe_command("exit").arg(std::to_string(code)));
    EXPECT_EQ(output.status.code, std::optional<std::int32_t>(code));
    EXPECT_EQ(output.status.signal, 0);
  }
}

TEST(RunCaptured, ReportsTheSignalThatEndedTheChild) {
  auto output = run(probe_command("kill"));
  EXPECT_EQ(output.status.code, std::nullopt);
  EXPECT_EQ(output.status.signal, SIGKILL);
}

TEST(RunCaptured, ProgramThatCannotBeFoundIsAnError) {
  auto dir = make_temp_dir();
  const std::string programs[] = {
      (dir.path() / "absent").string(),
      "live-suite-no-such-program-on-path",
      "",
  };
  for (const auto& program : programs) {
    platform::ProcessOutput output;
    auto error = platform::run_captured(platform::Command(program), output);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory)
        << "program \"" << program << "\": " << error.message();
  }
}

// Closes standard descriptors of this process for one test, so the runner's new pipes take
// their numbers, and puts them back afterwards.
class ClosedDescriptors {
 public:
  explicit ClosedDescriptors(std::vector<int> fds) : fds_(std::move(fds)) {
    for (int fd : fds_) {
      saved_.push_back(::dup(fd));
      ::close(fd);
    }
  }
  ClosedDescriptors(const ClosedDescriptors&) = delete;
  ClosedDescriptors& operator=(const ClosedDescriptors&) = delete;
  ~ClosedDescriptors() {
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      ::dup2(saved_[i], fds_[i]);
      ::close(saved_[i]);
    }
  }

 private:
  std::vector<int> fds_;
  std::vector<int> saved_;
};

TEST(RunCaptured, ChildGetsItsOwnStreamsWhenTheParentsAreClosed) {
  platform::ProcessOutput from_stdin;
  platform::ProcessOutput from_stderr;
  std::error_code stdin_error;
  std::error_code stderr_error;
  {
    ClosedDescriptors closed({STDIN_FILENO, STDERR_FILENO});
    stdin_error = platform::run_captured(probe_command("stdin"), from_stdin);
    stderr_error = platform::run_captured(probe_command("stderr").arg("1"), from_stderr);
  }
  EXPECT_FALSE(stdin_error) << stdin_error.message();
  EXPECT_EQ(from_stdin.stdout_bytes.view(), "0\n");
  EXPECT_FALSE(stderr_error) << stderr_error.message();
  EXPECT_EQ(from_stderr.stdout_bytes.size(), 0u);
  EXPECT_EQ(from_stderr.stderr_bytes.size(), 1024u * 1024u);
}

bool wait_for_file(const fs::path& path) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (fs::exists(path)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void touch(const fs::path& path) {
  std::ofstream(path).put('\n');
}

// The first child runs while the second starts, so it would inherit the first run's pipes
// if they leaked; the first run then could not see end of output until the second child
// ended. The second child only ends once the first run has returned.
TEST(RunCaptured, ConcurrentRunsDoNotWaitForEachOther) {
  auto dir = make_temp_dir();
  auto path = [&](const char* name) { return (dir.path() / name).string(); };
  std::atomic<bool> second_finished = false;
  std::atomic<bool> first_finished_while_second_ran = false;
  platform::ProcessOutput first_output;
  platform::ProcessOutput second_output;

  std::jthread first([&] {
    first_output = run(probe_command("wait").arg(path("first-started")).arg(path("first-go")));
    first_finished_while_second_ran = !second_finished;
  });
  ASSERT_TRUE(wait_for_file(path("first-started")));
  std::jthread second([&] {
    second_output = run(probe_command("wait").arg(path("second-started")).arg(path("second-go")));
    second_finished = true;
  });
  ASSERT_TRUE(wait_for_file(path("second-started")));
  touch(path("first-go"));
  first.join();
  touch(path("second-go"));
  second.join();

  EXPECT_TRUE(first_finished_while_second_ran);
  EXPECT_EQ(first_output.stdout_bytes.view(), "released\n");
  EXPECT_EQ(second_output.stdout_bytes.view(), "released\n");
}

pid_t read_pid(const fs::path& path) {
  long pid = 0;
  std::ifstream(path) >> pid;
  return static_cast<pid_t>(pid);
}

// Whether `pid` ends within a generous bound; a zombie has ended, only its parent's reaping
// is missing, and an orphan's reaping is up to init.
bool process_ends(pid_t pid) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      return true;
    }
    auto state = line.find(") ");
    if (state != std::string::npos && (line[state + 2] == 'Z' || line[state + 2] == 'X')) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(RunCapturedLimit, ChildWithinTheLimitGivesItsOutcome) {
  platform::RunLimits limits;
  limits.timeout = std::chrono::minutes(1);
  platform::ProcessOutput output;
  auto error = platform::run_captured(probe_command("exit").arg("3"), output, limits);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(3));
}

// The child waits for a file that never comes; the limit must end it, and it is reaped by
// the time the run returns.
TEST(RunCapturedLimit, ChildStillRunningAtTheLimitIsKilled) {
  auto dir = make_temp_dir();
  platform::RunLimits limits;
  limits.timeout = std::chrono::seconds(1);
  platform::ProcessOutput output;
  auto command = probe_command("wait").arg((dir.path() / "started").string()).arg("/nonexistent");
  auto error = platform::run_captured(command, output, limits);
  EXPECT_EQ(error, platform::run_errc::timed_out) << error.message();
  EXPECT_EQ(error.message(), "timed out");
  pid_t pid = read_pid(dir.path() / "started");
  ASSERT_GT(pid, 0) << "the child did not start within the limit";
  int signalled = ::kill(pid, 0);
  int reason = errno;
  EXPECT_EQ(signalled, -1);
  EXPECT_EQ(reason, ESRCH);
}

// Without a time limit too: the run waits the grace period, ends the orphan and counts it.
TEST(RunCaptured, OutputHeldOpenByAnOrphanEndsAfterTheGraceWithTheOrphan) {
  auto dir = make_temp_dir();
  platform::ProcessOutput output;
  auto started = dir.path() / "orphan-started";
  auto command = probe_command("orphan").arg(started.string()).arg("/nonexistent");
  auto error = platform::run_captured(command, output);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(output.status.code, std::optional<std::int32_t>(0));
  EXPECT_EQ(output.leaked_processes, 1u);
  ASSERT_TRUE(wait_for_file(started));
  EXPECT_TRUE(process_ends(read_pid(started)));
}

// The sweep is final for the whole process, so it runs in a child of its own, in a TMPDIR of
// its own. A run waits for a child that only the sweep ends; the sweep is repeated until the run
// returns, as the child may not be registered yet at the first. The exit code names what went
// wrong: 1 the run did not end by the kill, 2 a live directory survived, 4 a later creation was
// not refused, 8 a later run was not refused, 16 something was left behind in TMPDIR.
[[noreturn]] void end_live_resources_then_start_again() {
  std::string base = (fs::temp_directory_path() / "sweep-test-XXXXXX").string();
  if (::mkdtemp(base.data()) == nullptr) {
    std::_Exit(100);
  }
  ::setenv("TMPDIR", base.c_str(), 1);
  int failures = 0;
  platform::TempDir live;
  platform::TempDir::create("live-", live);
  fs::create_directories(live.path() / "nested/deeper");
  touch(live.path() / "nested/deeper/file.txt");
  auto started = live.path() / "started";
  std::atomic<bool> finished = false;
  platform::ProcessOutput output;
  std::error_code error;
  std::thread runner([&] {
    error = platform::run_captured(probe_command("wait").arg(started.string()).arg("/nonexistent"),
                                   output);
    finished = true;
  });
  if (wait_for_file(started)) {
    for (int attempt = 0; attempt < 2000 && !finished; ++attempt) {
      platform::end_live_resources();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  runner.join();
  if (error || output.status.signal != SIGKILL) {
    failures |= 1;
  }
  if (fs::exists(live.path())) {
    failures |= 2;
  }
  platform::TempDir late;
  if (platform::TempDir::create("late-", late) != std::errc::operation_canceled ||
      !late.path().empty()) {
    failures |= 4;
  }
  platform::ProcessOutput late_output;
  if (platform::run_captured(probe_command("exit").arg("0"), late_output) !=
      std::errc::operation_canceled) {
    failures |= 8;
  }
  if (!fs::is_empty(base)) {
    failures |= 16;
  }
  fs::remove_all(base);
  std::_Exit(failures);
}

TEST(EndLiveResourcesDeathTest, EndsRunsRemovesDirectoriesAndRefusesLaterOnes) {
  EXPECT_EXIT(end_live_resources_then_start_again(), testing::ExitedWithCode(0), "");
}

}  // namespace
