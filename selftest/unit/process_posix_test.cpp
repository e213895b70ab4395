// What run_captured does where POSIX systems differ from others: signals, closed standard
// descriptors, the exact error numbers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "selftest_paths.hpp"
#include "test_support.hpp"

namespace {

// Builds a command for the test child program with mode as its first argument; callers may chain
// more arguments.
platform::Command child_command(std::string mode) {
  return platform::Command(selftest_paths::test_child).arg(std::move(mode));
}

// A child ended by a signal has no exit code; the signal number is reported instead, and the run
// itself is no error.
TEST(RunCapturedPosix, ReportsTheSignalThatEndedTheChild) {
  platform::ProcessOutput output;
  auto error = platform::run_captured(child_command("kill"), output);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(output.status.code, std::nullopt);
  EXPECT_EQ(output.status.signal, SIGKILL);
}

// On POSIX the failure to enter the directory must map onto exactly no_such_file_or_directory.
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
  // dup keeps each descriptor's open file before the close, so the destructor can restore it under
  // the same number with dup2.
  explicit ClosedDescriptors(std::vector<int> fds) : fds_(std::move(fds)) {
    for (int fd : fds_) {
      saved_.push_back(::dup(fd));
      ::close(fd);
    }
  }
  ClosedDescriptors(const ClosedDescriptors&) = delete;
  ClosedDescriptors& operator=(const ClosedDescriptors&) = delete;
  // Each saved copy is closed once it has been duplicated back, so restoring leaks no descriptors.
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
    // With 0 and 2 closed, the runner's new pipes may take those numbers; the child must still see
    // stdin at end of input and a separate stderr, as the "0\n" and the 1 MiB with empty stdout
    // show.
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

}  // namespace
