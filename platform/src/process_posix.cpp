#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/process.hpp"
#include "posix/small_thread.hpp"
#include "posix/unique_fd.hpp"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

std::error_code last_error() {
  return {errno, std::system_category()};
}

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
    return 0;
  }
  // A group of its own lets a time limit or an interrupt kill everything the child started.
  int own_process_group() { return ::posix_spawnattr_setpgroup(&attributes_, 0); }
  int apply_flags() {
    return ::posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  int redirect(int from, int to) { return ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
  int close_the_rest() {
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  int change_dir(const std::filesystem::path& dir) {
    return ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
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
  if (int error = setup.own_process_group()) {
    return error;
  }
  if (int error = setup.apply_flags()) {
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
  // Our own descriptors are close-on-exec already; this also keeps out any a library opened.
  if (int error = setup.close_the_rest()) {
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
  int error =
      start(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data());
  return {error, std::system_category()};
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Milliseconds left until `deadline` for poll: -1 without a deadline.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) {
    return -1;
  }
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// The process groups of the children being waited for, for an interrupt to kill.
class LiveGroups {
 public:
  void add(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.push_back(group);
  }
  void remove(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.erase(std::remove(groups_.begin(), groups_.end(), group), groups_.end());
  }
  void kill_all() noexcept {
    std::lock_guard lock(mutex_);
    for (pid_t group : groups_) {
      ::kill(-group, SIGKILL);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> groups_;
};

LiveGroups& live_groups() {
  static LiveGroups groups;
  return groups;
}

// Owns a started child, the leader of its own process group. The child is reaped only on
// release, so its id cannot be reused while the group may still be signalled.
class ChildProcess {
 public:
  // Only a run with a time limit watches for the exit with a deadline, which needs a pidfd.
  ChildProcess(pid_t pid, bool timed)
      : pid_(pid), exit_fd_(timed ? open_exit_fd(pid) : UniqueFd()) {
    live_groups().add(pid_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (!exited_) {
      kill_group();
    }
    live_groups().remove(pid_);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) < 0 && errno == EINTR) {
    }
  }

  void kill_group() noexcept { ::kill(-pid_, SIGKILL); }

  // Waits until the child exits or the deadline passes, leaving it unreaped.
  std::error_code wait_exit(const Deadline& deadline, ExitStatus& exit) {
    if (deadline && !wait_readable(deadline)) {
      return run_errc::timed_out;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) {
        return {errno, std::system_category()};
      }
    }
    exited_ = true;
    if (info.si_code == CLD_EXITED) {
      exit = {static_cast<std::int32_t>(info.si_status), 0};
    } else {
      exit = {std::nullopt, info.si_status};
    }
    return {};
  }

 private:
  static UniqueFd open_exit_fd(pid_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }

  // Whether the child exited before the deadline: a pidfd turns readable at exit; without one,
  // the exit is looked for every few milliseconds.
  bool wait_readable(const Deadline& deadline) {
    for (;;) {
      if (exit_fd_) {
        pollfd watch{exit_fd_.get(), POLLIN, 0};
        int ready = ::poll(&watch, 1, poll_timeout(deadline));
        if (ready > 0) {
          return true;
        }
      } else {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (std::chrono::steady_clock::now() >= *deadline) {
        return false;
      }
    }
  }

  pid_t pid_;
  UniqueFd exit_fd_;
  bool exited_ = false;
};

// A stream starts with reads of the pipe's usual size; one that passes a mebibyte is a
// flood, read in steps of a mebibyte through a pipe made as large, so it costs fewer wake-ups.
constexpr std::size_t small_chunk = 64 * 1024;
constexpr std::size_t large_chunk = 1024 * 1024;
constexpr std::size_t least_read = 4096;
// Room made for each stream before its reader starts: enough for what most tools say.
constexpr std::size_t first_room = 16 * 1024;

std::size_t widen_pipe([[maybe_unused]] int fd) {
#ifdef F_SETPIPE_SZ
  ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(large_chunk));
#endif
  return large_chunk;
}

// Drains both output pipes on two threads; can be cancelled when a time limit strikes.
class OutputReaders {
 public:
  // Only a run with a time limit can be cancelled; the others read until the end of stream.
  OutputReaders(UniqueFd stdout_fd, UniqueFd stderr_fd, ProcessOutput& output, bool cancellable)
      : stdout_fd_(std::move(stdout_fd)), stderr_fd_(std::move(stderr_fd)) {
    if (cancellable) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::system_category(), "pipe2");
      }
      cancel_read_.reset(fds[0]);
      cancel_write_.reset(fds[1]);
    }
    // A reader of a short stream then never allocates, so it never takes a heap arena of its own.
    output.stdout_bytes.reserve_tail(first_room);
    output.stderr_bytes.reserve_tail(first_room);
    stdout_thread_.start([this, &output] { drain(stdout_fd_, output.stdout_bytes); });
    stderr_thread_.start([this, &output] { drain(stderr_fd_, output.stderr_bytes); });
  }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;
  ~OutputReaders() {
    cancel();
    join();
  }

  // Whether both streams reached their end before the deadline.
  bool wait_done(const Deadline& deadline) {
    std::unique_lock lock(mutex_);
    auto done = [this] { return finished_ == 2; };
    if (!deadline) {
      done_changed_.wait(lock, done);
      return true;
    }
    return done_changed_.wait_until(lock, *deadline, done);
  }

  void cancel() noexcept {
    if (cancel_write_) {
      cancel_write_.reset();
    }
  }

  void join() noexcept {
    stdout_thread_.join();
    stderr_thread_.join();
  }

 private:
  // Reads `fd` to its end and closes it; a failed read leaves the stream empty.
  void drain(UniqueFd& fd, ByteBuffer& into) {
    std::size_t chunk = small_chunk;
    for (;;) {
      if (chunk == small_chunk && into.size() >= large_chunk) {
        chunk = widen_pipe(fd.get());
      }
      if (cancel_read_ && !wait_readable_or_cancelled(fd.get())) {
        break;
      }
      // Room left from earlier is used first, so a short stream never allocates here.
      std::size_t wanted =
          into.free_space() >= least_read ? std::min(chunk, into.free_space()) : chunk;
      ssize_t count = ::read(fd.get(), into.reserve_tail(wanted), wanted);
      if (count > 0) {
        into.commit(static_cast<std::size_t>(count));
      } else if (count == 0) {
        break;
      } else if (errno != EINTR && errno != EAGAIN) {
        into.clear();
        break;
      }
    }
    fd.reset();
    std::lock_guard lock(mutex_);
    ++finished_;
    done_changed_.notify_all();
  }

  // Whether `fd` has data or its end; false when the run was cancelled first.
  bool wait_readable_or_cancelled(int fd) {
    for (;;) {
      pollfd watch[2] = {{fd, POLLIN, 0}, {cancel_read_.get(), POLLIN, 0}};
      if (::poll(watch, 2, -1) >= 0) {
        return watch[0].revents != 0 || watch[1].revents == 0;
      }
      if (errno != EINTR) {
        return true;  // the read that follows reports the failure
      }
    }
  }

  UniqueFd stdout_fd_;
  UniqueFd stderr_fd_;
  UniqueFd cancel_read_;
  UniqueFd cancel_write_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  int finished_ = 0;
  posix::SmallThread stdout_thread_;
  posix::SmallThread stderr_thread_;
};

Deadline deadline_for(const RunLimits& limits) {
  if (!limits.timeout) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::now() + *limits.timeout;
}

}  // namespace

std::error_code run_captured(const Command& command, ProcessOutput& output,
                             const RunLimits& limits) {
  ChildPipes pipes;
  if (auto error = open_pipes(pipes)) {
    return error;
  }
  Deadline deadline = deadline_for(limits);
  pid_t pid = -1;
  if (auto error = spawn(command, pipes, pid)) {
    return error;
  }
  ChildProcess child(pid, deadline.has_value());
  pipes.input.read_end.reset();
  pipes.output.write_end.reset();
  pipes.error.write_end.reset();

  output = ProcessOutput{};
  OutputReaders readers(std::move(pipes.output.read_end), std::move(pipes.error.read_end), output,
                        deadline.has_value());
  pipes.input.write_end.reset();
  if (auto error = child.wait_exit(deadline, output.status)) {
    child.kill_group();
    return error;
  }
  if (!readers.wait_done(deadline)) {
    // Whatever the child left behind holds the pipes; the group goes with it.
    child.kill_group();
    return run_errc::output_held_open;
  }
  readers.join();
  return {};
}

void kill_running_children() noexcept {
  live_groups().kill_all();
}

}  // namespace platform
