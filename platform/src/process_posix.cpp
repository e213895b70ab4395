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
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/process.hpp"
#include "posix/leftovers.hpp"
#include "posix/program_path.hpp"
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
// started under the lock, so an interrupt either refuses the start or sees the child.
class LiveGroups {
 public:
  template <typename Start>
  std::error_code start_registered(Start start, pid_t& pid) {
    std::lock_guard lock(mutex_);
    if (swept_) {
      return std::make_error_code(std::errc::operation_canceled);
    }
    if (auto error = start(pid)) {
      return error;
    }
    groups_.push_back(pid);
    return {};
  }
  void remove(pid_t group) {
    std::lock_guard lock(mutex_);
    std::erase(groups_, group);
  }
  // Kills every group and refuses every later start.
  void kill_all() noexcept {
    std::lock_guard lock(mutex_);
    swept_ = true;
    for (pid_t group : groups_) {
      ::kill(-group, SIGKILL);
    }
  }
  // The leaders, which their owners reap; waits for a start in progress.
  std::vector<pid_t> leaders() {
    std::lock_guard lock(mutex_);
    return groups_;
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> groups_;
  bool swept_ = false;
};

LiveGroups& live_groups() {
  static LiveGroups groups;
  return groups;
}

std::vector<pid_t> owned_children() {
  return live_groups().leaders();
}

std::error_code spawn(const Command& command, const ChildPipes& pipes, pid_t& pid) {
  SpawnSetup setup;
  if (int error = prepare(setup, command, pipes)) {
    return {error, std::system_category()};
  }
  std::string program = posix::resolve_program(command.program());
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), command.args().begin(), command.args().end());
  auto env_strings = child_environment(command);
  auto argv = null_terminated(arg_strings);
  auto envp = null_terminated(env_strings);
  auto start = program.find('/') == std::string::npos ? ::posix_spawnp : ::posix_spawn;
  return live_groups().start_registered(
      [&](pid_t& started) {
        int error = start(&started, program.c_str(), setup.actions(), setup.attributes(),
                          argv.data(), envp.data());
        return std::error_code(error, std::system_category());
      },
      pid);
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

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
  // Only a run with a time limit watches for the exit with a deadline, which needs a pidfd.
  ChildProcess(pid_t pid, bool timed)
      : pid_(pid), exit_fd_(timed ? open_exit_fd(pid) : UniqueFd()) {}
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

  // The leader stays unreaped until release, so the group's id stays ours to signal.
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

ino_t inode_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// Drains both output pipes on two threads until their ends, or until cancelled: a process the
// run could not end may hold a pipe open for ever.
class OutputReaders {
 public:
  OutputReaders(UniqueFd stdout_fd, UniqueFd stderr_fd, Pipe cancel) noexcept
      : stdout_fd_(std::move(stdout_fd)),
        stderr_fd_(std::move(stderr_fd)),
        cancel_(std::move(cancel)),
        inodes_{inode_of(stdout_fd_.get()), inode_of(stderr_fd_.get())} {}
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;
  ~OutputReaders() {
    cancel();
    join();
  }

  // The inodes of the two pipes, which mark the processes that still hold them. Taken before
  // the readers start, as each reader closes its pipe at the end.
  ino_t stdout_inode() const noexcept { return inodes_[0]; }
  ino_t stderr_inode() const noexcept { return inodes_[1]; }

  std::error_code start(ProcessOutput& output) {
    try {
      // A reader of a short stream then never allocates, so it never takes a heap arena of its
      // own.
      output.stdout_bytes.reserve_tail(first_room);
      output.stderr_bytes.reserve_tail(first_room);
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    if (auto error =
            stdout_thread_.start([this, &output] { drain(stdout_fd_, output.stdout_bytes); })) {
      return error;
    }
    return stderr_thread_.start([this, &output] { drain(stderr_fd_, output.stderr_bytes); });
  }

  // Whether both streams reached their end before the deadline.
  bool wait_done(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_changed_.wait_until(lock, deadline, [this] { return finished_ == started(); });
  }

  void cancel() noexcept { cancel_.write_end.reset(); }

  void join() noexcept {
    stdout_thread_.join();
    stderr_thread_.join();
  }

  // Why a stream could not be held: it ran out of memory. Read after join.
  std::error_code error() const noexcept { return error_; }

 private:
  int started() const noexcept {
    return static_cast<int>(stdout_thread_.running()) + static_cast<int>(stderr_thread_.running());
  }

  // Reads `fd` to its end and closes it; a failed read leaves the stream empty.
  void drain(UniqueFd& fd, ByteBuffer& into) noexcept {
    try {
      read_all(fd.get(), into);
    } catch (const std::bad_alloc&) {
      into.clear();
      std::lock_guard lock(mutex_);
      error_ = std::make_error_code(std::errc::not_enough_memory);
    }
    fd.reset();
    std::lock_guard lock(mutex_);
    ++finished_;
    done_changed_.notify_all();
  }

  void read_all(int fd, ByteBuffer& into) {
    std::size_t chunk = small_chunk;
    for (;;) {
      if (chunk == small_chunk && into.size() >= large_chunk) {
        chunk = widen_pipe(fd);
      }
      if (!wait_readable_or_cancelled(fd)) {
        return;
      }
      // Room left from earlier is used first, so a short stream never allocates here.
      std::size_t wanted =
          into.free_space() >= least_read ? std::min(chunk, into.free_space()) : chunk;
      ssize_t count = ::read(fd, into.reserve_tail(wanted), wanted);
      if (count > 0) {
        into.commit(static_cast<std::size_t>(count));
      } else if (count == 0) {
        return;
      } else if (errno != EINTR && errno != EAGAIN) {
        into.clear();
        return;
      }
    }
  }

  // Whether `fd` has data or its end; false when the run was cancelled first.
  bool wait_readable_or_cancelled(int fd) {
    for (;;) {
      pollfd watch[2] = {{fd, POLLIN, 0}, {cancel_.read_end.get(), POLLIN, 0}};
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
  Pipe cancel_;
  ino_t inodes_[2];
  std::mutex mutex_;
  std::condition_variable done_changed_;
  int finished_ = 0;
  std::error_code error_;
  posix::SmallThread stdout_thread_;
  posix::SmallThread stderr_thread_;
};

Deadline deadline_for(const RunLimits& limits) {
  if (!limits.timeout) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::now() + *limits.timeout;
}

// Ends whatever the child left running, then waits a grace period for the output pipes to
// close and stops reading them after it. Returns how many processes were ended.
std::size_t end_run(ChildProcess& child, OutputReaders& readers, const RunLimits& limits,
                    const Deadline& deadline, bool exited) {
  if (exited) {
    readers.wait_done(sooner(deadline, std::chrono::steady_clock::now() + held_output_grace));
  }
  child.kill_group();
  posix::RunMarks marks{.group = child.pid(),
                        .dir = limits.owned_dir.string(),
                        .pipe_inode = {readers.stdout_inode(), readers.stderr_inode()}};
  std::size_t ended = posix::end_leftovers(marks, owned_children);
  if (!readers.wait_done(std::chrono::steady_clock::now() + held_output_grace)) {
    readers.cancel();
  }
  readers.join();
  return ended;
}

}  // namespace

std::error_code run_captured(const Command& command, ProcessOutput& output,
                             const RunLimits& limits) {
  output = ProcessOutput{};
  posix::adopt_orphans();
  ChildPipes pipes;
  if (auto error = open_pipes(pipes)) {
    return error;
  }
  Pipe cancel;
  if (auto error = open_pipe(cancel)) {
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

  OutputReaders readers(std::move(pipes.output.read_end), std::move(pipes.error.read_end),
                        std::move(cancel));
  auto error = readers.start(output);
  pipes.input.write_end.reset();
  if (!error) {
    error = child.wait_exit(deadline, output.status);
  }
  output.leaked_processes = end_run(child, readers, limits, deadline, !error);
  return error ? error : readers.error();
}

void kill_running_children() noexcept {
  live_groups().kill_all();
  posix::end_all_children(owned_children);
}

void end_leftover_processes() noexcept {
  posix::end_all_children(owned_children);
}

}  // namespace platform
