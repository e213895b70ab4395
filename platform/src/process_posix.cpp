#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "live_registry.hpp"
#include "platform/process.hpp"
#include "posix/error.hpp"
#include "posix/leftovers.hpp"
#include "posix/program_path.hpp"
#include "posix/unique_fd.hpp"
#include "run_to_end.hpp"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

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
    return posix::last_error();
  }
  fd.reset(lifted);
  return {};
}

// Both ends are close-on-exec: a tool started by another case at the same moment must
// never inherit them, or it would hold this run's streams open.
std::error_code open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return posix::last_error();
  }
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  if (auto error = lift_above_standard(pipe.read_end)) {
    return error;
  }
  return lift_above_standard(pipe.write_end);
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
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready_) {
      ::posix_spawn_file_actions_destroy(&actions_);
    }
    if (attributes_ready_) {
      ::posix_spawnattr_destroy(&attributes_);
    }
  }

  // Only what was initialised is destroyed: destroying a failed init is undefined.
  int init() {
    if (int error = ::posix_spawn_file_actions_init(&actions_)) {
      return error;
    }
    actions_ready_ = true;
    if (int error = ::posix_spawnattr_init(&attributes_)) {
      return error;
    }
    attributes_ready_ = true;
    return 0;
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
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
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
  if (int error = setup.init()) {
    return error;
  }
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

// The process groups of the children being waited for, for an interrupt to kill. A child is
// started under the registry's lock, so an interrupt either refuses the start or sees the child.
// The leaders stay unreaped while registered, so their groups' ids stay theirs to signal.
detail::LiveRegistry<pid_t>& live_groups() {
  static detail::LiveRegistry<pid_t> groups;
  return groups;
}

// The leaders, which their owners reap; waits for a start in progress.
std::vector<pid_t> owned_children() {
  return live_groups().handles();
}

std::error_code spawn(const Command& command, const ChildPipes& pipes, pid_t& pid) {
  SpawnSetup setup;
  if (int error = prepare(setup, command, pipes)) {
    return posix::error_from(error);
  }
  std::string program = posix::resolve_program(command.program());
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), command.args().begin(), command.args().end());
  auto env_strings = child_environment(command);
  auto argv = null_terminated(arg_strings);
  auto envp = null_terminated(env_strings);
  auto start = program.find('/') == std::string::npos ? ::posix_spawnp : ::posix_spawn;
  return live_groups().add_made(
      [&](pid_t& started) {
        int error = start(&started, program.c_str(), setup.actions(), setup.attributes(),
                          argv.data(), envp.data());
        return posix::error_from(error);
      },
      pid);
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Where the system has no pidfd, how often a run looks whether its child has exited.
constexpr std::chrono::milliseconds exit_look_interval{5};

std::chrono::steady_clock::time_point sooner(const Deadline& deadline,
                                             std::chrono::steady_clock::time_point other) {
  return deadline ? std::min(*deadline, other) : other;
}

// Milliseconds left until `deadline` for poll: -1 without a deadline.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) {
    return -1;
  }
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Owns a started child, the leader of its own process group. The child is reaped only on
// release, so its id cannot be reused while the group may still be signalled.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid), exit_fd_(open_exit_fd(pid)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    kill_group();
    live_groups().remove(pid_);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) < 0 && errno == EINTR) {
    }
  }

  pid_t pid() const noexcept { return pid_; }

  // Readable once the child has exited; -1 where the system has no pidfd.
  int exit_fd() const noexcept { return exit_fd_.get(); }

  // The leader stays unreaped until release, so the group's id stays ours to signal.
  void kill_group() noexcept { ::kill(-pid_, SIGKILL); }

  bool has_exited() const noexcept {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  // Waits until the child exits or the deadline passes, leaving it unreaped.
  std::error_code wait_exit(const Deadline& deadline, ExitStatus& exit) {
    if (deadline && !wait_readable(deadline)) {
      return run_errc::timed_out;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) {
        return posix::last_error();
      }
    }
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
        if (::poll(&watch, 1, poll_timeout(deadline)) > 0) {
          return true;
        }
      } else {
        if (has_exited()) {
          return true;
        }
        std::this_thread::sleep_for(exit_look_interval);
      }
      if (std::chrono::steady_clock::now() >= *deadline) {
        return false;
      }
    }
  }

  pid_t pid_;
  UniqueFd exit_fd_;
};

// A stream starts with reads of the pipe's usual size; one that passes a mebibyte is a
// flood, read in steps of a mebibyte through a pipe made as large, so it costs fewer wake-ups.
constexpr std::size_t small_chunk = 64 * 1024;
constexpr std::size_t large_chunk = 1024 * 1024;
constexpr std::size_t least_read = 4096;

std::size_t widen_pipe([[maybe_unused]] int fd) {
#ifdef F_SETPIPE_SZ
  ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(large_chunk));
#endif
  return large_chunk;
}

ino_t inode_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// One output pipe and the bytes read from it so far.
struct Stream {
  UniqueFd fd;
  ByteBuffer* into;
  std::size_t chunk = small_chunk;
};

// Drains both output pipes on the calling thread, one poll for both and for the child's exit:
// a run needs no thread of its own, and stops reading whenever it decides to.
class OutputDrain {
 public:
  enum class Wake { streams_ended, child_exited, time_up };

  OutputDrain(UniqueFd stdout_fd, UniqueFd stderr_fd, ProcessOutput& output) noexcept
      : streams_{Stream{std::move(stdout_fd), &output.stdout_bytes},
                 Stream{std::move(stderr_fd), &output.stderr_bytes}},
        inodes_{inode_of(streams_[0].fd.get()), inode_of(streams_[1].fd.get())} {}

  // The inodes of the two pipes, which mark the processes that still hold them.
  ino_t stdout_inode() const noexcept { return inodes_[0]; }
  ino_t stderr_inode() const noexcept { return inodes_[1]; }

  // Reads until both streams end or `until` passes, or, when `child` is given, until it exits.
  Wake run(std::chrono::steady_clock::time_point until, const ChildProcess* child) {
    for (;;) {
      if (ended()) {
        return Wake::streams_ended;
      }
      pollfd watch[3] = {{streams_[0].fd.get(), POLLIN, 0},
                         {streams_[1].fd.get(), POLLIN, 0},
                         {child ? child->exit_fd() : -1, POLLIN, 0}};
      auto wait = until;
      if (child && child->exit_fd() < 0) {
        wait = std::min(wait, std::chrono::steady_clock::now() + exit_look_interval);
      }
      int ready = ::poll(watch, 3, poll_timeout(wait));
      if (ready < 0 && errno != EINTR) {
        error_ = posix::last_error();
        close();
        return Wake::streams_ended;
      }
      for (int i = 0; i < 2 && ready > 0; ++i) {
        if (watch[i].revents != 0) {
          read_some(streams_[i]);
        }
      }
      if (child &&
          ((ready > 0 && watch[2].revents != 0) || (child->exit_fd() < 0 && child->has_exited()))) {
        return Wake::child_exited;
      }
      if (std::chrono::steady_clock::now() >= until) {
        return ended() ? Wake::streams_ended : Wake::time_up;
      }
    }
  }

  // Stops reading: what was read so far is the output.
  void close() noexcept {
    for (auto& stream : streams_) {
      stream.fd.reset();
    }
  }

  // Why a stream could not be held: it ran out of memory.
  std::error_code error() const noexcept { return error_; }

 private:
  bool ended() const noexcept { return !streams_[0].fd && !streams_[1].fd; }

  // One read of a ready stream; its end, a failed read or a full memory closes it.
  void read_some(Stream& stream) noexcept {
    ByteBuffer& into = *stream.into;
    try {
      if (stream.chunk == small_chunk && into.size() >= large_chunk) {
        stream.chunk = widen_pipe(stream.fd.get());
      }
      // Room left from earlier is used first, so a short stream never allocates here.
      std::size_t wanted = into.free_space() >= least_read
                               ? std::min(stream.chunk, into.free_space())
                               : stream.chunk;
      ssize_t count = ::read(stream.fd.get(), into.reserve_tail(wanted), wanted);
      if (count > 0) {
        into.commit(static_cast<std::size_t>(count));
      } else if (count == 0) {
        stream.fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        into.clear();
        stream.fd.reset();
      }
    } catch (const std::bad_alloc&) {
      into.clear();
      stream.fd.reset();
      error_ = std::make_error_code(std::errc::not_enough_memory);
    }
  }

  Stream streams_[2];
  ino_t inodes_[2];
  std::error_code error_;
};

Deadline deadline_for(const RunLimits& limits) {
  if (!limits.timeout) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::now() + *limits.timeout;
}

constexpr auto no_deadline = std::chrono::steady_clock::time_point::max();

// Reads the output until the child has exited and both streams ended, or the time limit struck;
// once the child has exited, output held open by what it left is read for the grace period only.
std::error_code drain_until_exit(ChildProcess& child, OutputDrain& drain, const Deadline& deadline,
                                 ExitStatus& status) {
  auto wake = drain.run(deadline.value_or(no_deadline), &child);
  if (wake == OutputDrain::Wake::time_up) {
    return run_errc::timed_out;
  }
  if (auto error = child.wait_exit(deadline, status)) {
    return error;
  }
  if (wake == OutputDrain::Wake::child_exited) {
    drain.run(sooner(deadline, std::chrono::steady_clock::now() + held_output_grace), nullptr);
  }
  return {};
}

// Ends whatever the child left running, reads what the ended processes left in the pipes for
// at most the grace period, and stops reading. Returns how many processes were ended.
std::size_t end_run(ChildProcess& child, OutputDrain& drain, std::string owned_dir) noexcept {
  child.kill_group();
  posix::RunMarks marks;
  marks.group = child.pid();
  marks.dir = std::move(owned_dir);
  marks.pipe_inode[0] = drain.stdout_inode();
  marks.pipe_inode[1] = drain.stderr_inode();
  std::size_t ended = posix::end_leftovers(marks, owned_children);
  drain.run(std::chrono::steady_clock::now() + held_output_grace, nullptr);
  drain.close();
  return ended;
}

}  // namespace

// Everything that can fail for want of memory happens before the child starts: from then on,
// nothing stands between the child and its end.
std::error_code detail::run_to_end(const Command& command, ProcessOutput& output,
                                   const RunLimits& limits) {
  posix::adopt_orphans();
  ChildPipes pipes;
  if (auto error = open_pipes(pipes)) {
    return error;
  }
  std::string owned_dir = limits.owned_dir.string();
  Deadline deadline = deadline_for(limits);
  pid_t pid = -1;
  if (auto error = spawn(command, pipes, pid)) {
    return error;
  }
  ChildProcess child(pid);
  pipes.input.read_end.reset();
  pipes.output.write_end.reset();
  pipes.error.write_end.reset();
  pipes.input.write_end.reset();

  OutputDrain drain(std::move(pipes.output.read_end), std::move(pipes.error.read_end), output);
  auto error = drain_until_exit(child, drain, deadline, output.status);
  output.leaked_processes = end_run(child, drain, std::move(owned_dir));
  return error ? error : drain.error();
}

void detail::end_live_processes() noexcept {
  live_groups().sweep([](pid_t group) { ::kill(-group, SIGKILL); });
  posix::end_all_children(owned_children);
}

void end_leftover_processes() noexcept {
  posix::end_all_children(owned_children);
}

}  // namespace platform
