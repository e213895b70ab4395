// What run_captured does where POSIX systems differ from others: signals, closed standard
// descriptors, the exact error numbers, and the sweep of everything live at an interrupt.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/live_resources.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using selftest::touch;
using selftest::wait_for_file;

platform::Command child_command(std::string mode) {
  return platform::Command(TEST_CHILD).arg(std::move(mode));
}

TEST(RunCapturedPosix, ReportsTheSignalThatEndedTheChild) {
  platform::ProcessOutput output;
  auto error = platform::run_captured(child_command("kill"), output);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(output.status.code, std::nullopt);
  EXPECT_EQ(output.status.signal, SIGKILL);
}

TEST(RunCapturedPosix, MissingWorkingDirectoryIsNoSuchFile) {
  auto dir = selftest::make_temp_dir();
  platform::ProcessOutput output;
  auto error =
      platform::run_captured(child_command("cwd").current_dir(dir.path() / "absent"), output);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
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

TEST(RunCapturedPosix, ChildGetsItsOwnStreamsWhenTheParentsAreClosed) {
  platform::ProcessOutput from_stdin;
  platform::ProcessOutput from_stderr;
  std::error_code stdin_error;
  std::error_code stderr_error;
  {
    ClosedDescriptors closed({STDIN_FILENO, STDERR_FILENO});
    stdin_error = platform::run_captured(child_command("stdin"), from_stdin);
    stderr_error = platform::run_captured(child_command("flood").arg("1"), from_stderr);
  }
  EXPECT_FALSE(stdin_error) << stdin_error.message();
  EXPECT_EQ(from_stdin.stdout_bytes.view(), "0\n");
  EXPECT_FALSE(stderr_error) << stderr_error.message();
  EXPECT_EQ(from_stderr.stdout_bytes.size(), 0u);
  EXPECT_EQ(from_stderr.stderr_bytes.size(), 1024u * 1024u);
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
    error = platform::run_captured(child_command("wait").arg(started.string()).arg("/nonexistent"),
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
  if (platform::run_captured(child_command("exit").arg("0"), late_output) !=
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
