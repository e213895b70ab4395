#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/process.hpp"
#include "posix/unique_fd.hpp"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

std::error_code last_error() { return {errno, std::system_category()}; }

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Moves a descriptor above the standard three, so the child's dup2 never aliases it.
std::error_code lift_above_standard(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) {
    return {};
  }
  int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) {
    return last_error();
  }
  fd.reset(lifted);
  return {};
}

// Both ends are close-on-exec: a tool started by another case at the same moment must
// never inherit them, or it would hold this run's streams open.
std::error_code open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return last_error();
  }
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  if (auto error = lift_above_standard(pipe.read_end)) {
    return error;
  }
  return lift_above_standard(pipe.write_end);
}

// A relative path with a separator names a file below the suite's own working directory,
// whatever working directory the child gets.
std::string resolve_program(const std::string& program) {
  if (program.empty() || program.front() == '/' || program.find('/') == std::string::npos) {
    return program;
  }
  std::error_code error;
  auto absolute = std::filesystem::absolute(program, error);
  return error ? program : absolute.string();
}

bool is_replaced(std::string_view entry, const Command& command) {
  auto name = entry.substr(0, entry.find('='));
  for (const auto& [added, value] : command.env_additions()) {
    if (name == added) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!is_replaced(*entry, command)) {
      entries.emplace_back(*entry);
    }
  }
  for (const auto& [name, value] : command.env_additions()) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }

  // The child starts with default signal dispositions and an empty mask, whatever ours are.
  int reset_signals() {
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int error = ::posix_spawnattr_setsigdefault(&attributes_, &all)) {
      return error;
    }
    if (int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) {
      return error;
    }
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  int redirect(int from, int to) { return ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
  int change_dir(const std::filesystem::path& dir) {
    return ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Owns a started child; reaps it (killing it first) if nobody waited for it.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { terminate(); }

  void terminate() noexcept {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

  std::error_code wait(ExitStatus& exit) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        return last_error();
      }
    }
    pid_ = -1;
    if (WIFEXITED(status)) {
      exit = {static_cast<std::int32_t>(WEXITSTATUS(status)), 0};
    } else {
      exit = {std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }
    return {};
  }

 private:
  pid_t pid_;
};

struct ChildPipes {
  Pipe input;
  Pipe output;
  Pipe error;
};

std::error_code open_pipes(ChildPipes& pipes) {
  for (Pipe* pipe : {&pipes.input, &pipes.output, &pipes.error}) {
    if (auto error = open_pipe(*pipe)) {
      return error;
    }
  }
  return {};
}

int prepare(SpawnSetup& setup, const Command& command, const ChildPipes& pipes) {
  if (int error = setup.reset_signals()) {
    return error;
  }
  if (int error = setup.redirect(pipes.input.read_end.get(), STDIN_FILENO)) {
    return error;
  }
  if (int error = setup.redirect(pipes.output.write_end.get(), STDOUT_FILENO)) {
    return error;
  }
  if (int error = setup.redirect(pipes.error.write_end.get(), STDERR_FILENO)) {
    return error;
  }
  return command.working_dir() ? setup.change_dir(*command.working_dir()) : 0;
}

std::error_code spawn(const Command& command, const ChildPipes& pipes, pid_t& pid) {
  SpawnSetup setup;
  if (int error = prepare(setup, command, pipes)) {
    return {error, std::system_category()};
  }
  std::string program = resolve_program(command.program());
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), command.args().begin(), command.args().end());
  auto env_strings = child_environment(command);
  auto argv = null_terminated(arg_strings);
  auto envp = null_terminated(env_strings);
  auto start = program.find('/') == std::string::npos ? ::posix_spawnp : ::posix_spawn;
  int error = start(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                    envp.data());
  return {error, std::system_category()};
}

// Reads `fd` to its end; a failed read leaves the stream empty.
void drain(UniqueFd fd, ByteBuffer& into) {
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    ssize_t count = ::read(fd.get(), into.reserve_tail(chunk), chunk);
    if (count > 0) {
      into.commit(static_cast<std::size_t>(count));
    } else if (count == 0) {
      return;
    } else if (errno != EINTR) {
      into.clear();
      return;
    }
  }
}

}  // namespace

std::error_code run_captured(const Command& command, ProcessOutput& output) {
  ChildPipes pipes;
  if (auto error = open_pipes(pipes)) {
    return error;
  }
  pid_t pid = -1;
  if (auto error = spawn(command, pipes, pid)) {
    return error;
  }
  ChildProcess child(pid);
  pipes.input.read_end.reset();
  pipes.output.write_end.reset();
  pipes.error.write_end.reset();

  output = ProcessOutput{};
  std::jthread stdout_reader(drain, std::move(pipes.output.read_end),
                             std::ref(output.stdout_bytes));
  std::jthread stderr_reader(drain, std::move(pipes.error.read_end),
                             std::ref(output.stderr_bytes));
  pipes.input.write_end.reset();
  auto error = child.wait(output.status);
  if (error) {
    child.terminate();
  }
  stdout_reader.join();
  stderr_reader.join();
  return error;
}

}  // namespace platform
