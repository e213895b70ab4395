#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/byte_buffer.hpp"

namespace platform {

// A program with its arguments, environment additions and working directory.
// Nothing here touches the calling process: every setting reaches the child alone.
class Command {
 public:
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& arg(std::string value) &;
  // Adds or replaces one variable of the inherited environment, for the child only.
  Command& env(std::string name, std::string value) &;
  Command& current_dir(std::filesystem::path dir) &;

  // The same on a temporary, so a command can be built and handed on in one expression.
  Command&& arg(std::string value) && { return std::move(arg(std::move(value))); }
  Command&& env(std::string name, std::string value) && {
    return std::move(env(std::move(name), std::move(value)));
  }
  Command&& current_dir(std::filesystem::path dir) && {
    return std::move(current_dir(std::move(dir)));
  }

  const std::string& program() const noexcept { return program_; }
  const std::vector<std::string>& args() const noexcept { return args_; }
  const std::vector<std::pair<std::string, std::string>>& env_additions() const noexcept {
    return env_;
  }
  const std::optional<std::filesystem::path>& working_dir() const noexcept { return dir_; }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<std::filesystem::path> dir_;
};

// How a child process ended.
struct ExitStatus {
  // The exit code of a normal exit; empty when the child was ended by a signal.
  std::optional<std::int32_t> code;
  // The signal that ended the child, or 0.
  int signal = 0;
};

// Everything a finished child left behind. After an error, what was captured until then.
struct ProcessOutput {
  ExitStatus status;
  ByteBuffer stdout_bytes;
  ByteBuffer stderr_bytes;
  // Processes that the child started and left running, which the run ended.
  std::size_t leaked_processes = 0;
};

// Why a run ended without its outcome.
enum class run_errc {
  timed_out = 1,  // the child still ran at the time limit
};

const std::error_category& run_category() noexcept;
std::error_code make_error_code(run_errc error) noexcept;

struct RunLimits {
  // At this limit the child and every process it started are killed. None: wait for ever.
  std::optional<std::chrono::milliseconds> timeout;
  // A directory unique to the run, such as the child's home. A process that left the child's
  // process group (a daemon in a session of its own) is still found as the child's when it
  // names this directory in its environment, works in it or holds a file below it. Empty: none.
  std::filesystem::path owned_dir;
};

// How long a run waits, after the child exited, for what the child left behind to close the
// output pipes, before it ends those processes; as other runners wait to tell a leak.
inline constexpr std::chrono::milliseconds held_output_grace{100};

// Runs `command` to its end with standard input at end of input and both outputs drained while
// it runs. When the child has exited, or hit the time limit, every process
// it started is ended too (counted in `leaked_processes`), after `held_output_grace` for any that
// still hold the output pipes; the outcome is what was captured until then. A stream whose
// reading fails is empty. Returns an error when the child cannot be started or waited for, a
// thread, pipe or buffer for the run cannot be had, or the time limit struck.
std::error_code run_captured(const Command& command, ProcessOutput& output,
                             const RunLimits& limits = {});

// Lines that say why `command` could not be started with `error` where the error alone does not:
// a program file that exists but names an interpreter or loader that does not, a script with
// Windows line ends, a program for another machine, a file without execute permission, a batch
// file that Windows would run through cmd.exe, a Windows error that the system has no text for.
// Empty when there is nothing to add.
std::vector<std::string> explain_start_failure(const Command& command,
                                               const std::error_code& error);

// Ends every process still running that a run started and could not tell as its own; for a
// suite that has run its last case.
void end_leftover_processes() noexcept;

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::run_errc> : std::true_type {};
