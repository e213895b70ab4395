#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "live_registry.hpp"
#include "platform/process.hpp"
#include "run_to_end.hpp"
#include "windows/command_line.hpp"
#include "windows/environment_block.hpp"
#include "windows/error.hpp"
#include "windows/program_path.hpp"
#include "windows/unique_handle.hpp"
#include "windows/wide_text.hpp"
#include "windows/win32.hpp"

namespace platform {
namespace {

using windows::last_error;
using windows::UniqueHandle;

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// The exit code of every process that a time limit or an interrupt kills.
constexpr UINT killed_exit_code = 1;

// What CreateProcessW takes as text, converted before anything is started.
struct LaunchText {
  std::wstring command_line;
  std::wstring environment;
  std::wstring working_dir;  // empty: the parent's
};

std::error_code widen_arguments(const Command& command, std::vector<std::wstring>& arguments) {
  for (const auto& argument : command.args()) {
    if (auto error = windows::to_wide(argument, arguments.emplace_back())) {
      return error;
    }
  }
  return {};
}

std::error_code widen_additions(const Command& command, windows::EnvironmentAdditions& additions) {
  for (const auto& [name, value] : command.env_additions()) {
    auto& [wide_name, wide_value] = additions.emplace_back();
    if (auto error = windows::to_wide(name, wide_name)) {
      return error;
    }
    if (auto error = windows::to_wide(value, wide_value)) {
      return error;
    }
  }
  return {};
}

// Owns the block that GetEnvironmentStringsW returns.
class InheritedEnvironment {
 public:
  InheritedEnvironment() noexcept : block_(::GetEnvironmentStringsW()) {}
  InheritedEnvironment(const InheritedEnvironment&) = delete;
  InheritedEnvironment& operator=(const InheritedEnvironment&) = delete;
  ~InheritedEnvironment() {
    if (block_ != nullptr) {
      ::FreeEnvironmentStringsW(block_);
    }
  }

  const wchar_t* get() const noexcept { return block_; }

 private:
  wchar_t* block_;
};

std::error_code build_environment(const Command& command, std::wstring& block) {
  windows::EnvironmentAdditions additions;
  if (auto error = widen_additions(command, additions)) {
    return error;
  }
  InheritedEnvironment inherited;
  if (inherited.get() == nullptr) {
    return last_error();
  }
  return windows::build_environment_block(inherited.get(), additions, block);
}

std::error_code prepare_launch(const Command& command, LaunchText& text) {
  std::wstring program;
  if (auto error = windows::to_wide(command.program(), program)) {
    return error;
  }
  if (program.empty()) {
    return windows::win32_error(ERROR_FILE_NOT_FOUND);
  }
  std::vector<std::wstring> arguments;
  if (auto error = widen_arguments(command, arguments)) {
    return error;
  }
  auto resolved = windows::resolve_program(std::move(program));
  if (auto error = windows::build_command_line(resolved, arguments, text.command_line)) {
    return error;
  }
  if (auto error = build_environment(command, text.environment)) {
    return error;
  }
  if (command.working_dir()) {
    text.working_dir = command.working_dir()->wstring();
  }
  return {};
}

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

struct ChildPipes {
  Pipe input;
  Pipe output;
  Pipe error;
};

// Neither end is inheritable: the child gets inheritable copies of its ends, for itself alone.
std::error_code open_pipes(ChildPipes& pipes) {
  constexpr DWORD buffer_size = 64 * 1024;
  for (Pipe* pipe : {&pipes.input, &pipes.output, &pipes.error}) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, buffer_size)) {
      return last_error();
    }
    pipe->read_end.reset(read_end);
    pipe->write_end.reset(write_end);
  }
  return {};
}

std::error_code inheritable_copy(HANDLE handle, UniqueHandle& copy) {
  HANDLE self = ::GetCurrentProcess();
  HANDLE duplicate = nullptr;
  if (!::DuplicateHandle(self, handle, self, &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return last_error();
  }
  copy.reset(duplicate);
  return {};
}

// The standard handles of one child, as inheritable copies that live only while it starts.
class StandardHandles {
 public:
  std::error_code copy(const ChildPipes& pipes) {
    const HANDLE ends[] = {pipes.input.read_end.get(), pipes.output.write_end.get(),
                           pipes.error.write_end.get()};
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      if (auto error = inheritable_copy(ends[i], copies_[i])) {
        return error;
      }
      raw_[i] = copies_[i].get();
    }
    return {};
  }

  HANDLE input() const noexcept { return raw_[0]; }
  HANDLE output() const noexcept { return raw_[1]; }
  HANDLE error() const noexcept { return raw_[2]; }
  // The array that the handle list attribute points to while the child starts.
  std::span<HANDLE> all() noexcept { return raw_; }

 private:
  std::array<UniqueHandle, 3> copies_;
  std::array<HANDLE, 3> raw_{};
};

// The attribute list that restricts inheritance to the handles given; it keeps pointing at
// them, so they must outlive the start of the child.
class HandleListAttribute {
 public:
  HandleListAttribute() = default;
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (initialized_) {
      ::DeleteProcThreadAttributeList(get());
    }
  }

  std::error_code init(std::span<HANDLE> handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) {
      return last_error();
    }
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size_bytes(), nullptr, nullptr)) {
      return last_error();
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

std::error_code create_job(UniqueHandle& job) {
  job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    return last_error();
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return last_error();
  }
  return {};
}

std::error_code create_suspended(LaunchText& text, StandardHandles& handles,
                                 PROCESS_INFORMATION& started) {
  HandleListAttribute attribute;
  if (auto error = attribute.init(handles.all())) {
    return error;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input();
  startup.StartupInfo.hStdOutput = handles.output();
  startup.StartupInfo.hStdError = handles.error();
  startup.lpAttributeList = attribute.get();
  // A group of its own keeps the console's Ctrl-C away from the child; the interrupt watch
  // kills it instead.
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                CREATE_NEW_PROCESS_GROUP;
  if (!::CreateProcessW(nullptr, text.command_line.data(), nullptr, nullptr, TRUE, flags,
                        text.environment.data(),
                        text.working_dir.empty() ? nullptr : text.working_dir.c_str(),
                        &startup.StartupInfo, &started)) {
    return last_error();
  }
  return {};
}

// Starts the child inside `job`, so that everything it starts belongs to the job as well.
std::error_code spawn(LaunchText& text, const ChildPipes& pipes, HANDLE job,
                      UniqueHandle& process) {
  StandardHandles handles;
  if (auto error = handles.copy(pipes)) {
    return error;
  }
  PROCESS_INFORMATION started{};
  if (auto error = create_suspended(text, handles, started)) {
    return error;
  }
  process.reset(started.hProcess);
  UniqueHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(job, process.get())) {
    auto error = last_error();
    ::TerminateProcess(process.get(), killed_exit_code);
    return error;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    auto error = last_error();
    ::TerminateJobObject(job, killed_exit_code);
    return error;
  }
  return {};
}

// Waits until all of `handles` are signalled or the deadline passes; returns what
// WaitForMultipleObjects returned last.
DWORD wait_until(std::span<const HANDLE> handles, const Deadline& deadline) {
  // A day per wait stays below INFINITE, which would mean no limit at all.
  constexpr std::int64_t longest_wait = 24 * 60 * 60 * 1000;
  for (;;) {
    DWORD milliseconds = INFINITE;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      milliseconds = static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, longest_wait));
    }
    DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                            TRUE, milliseconds);
    if (result != WAIT_TIMEOUT || !deadline || Clock::now() >= *deadline) {
      return result;
    }
  }
}

// The jobs of the children being waited for, for an interrupt to kill. A job is registered
// before its child can run, so an interrupt either refuses the start or kills the child.
detail::LiveRegistry<HANDLE>& live_jobs() {
  static detail::LiveRegistry<HANDLE> jobs;
  return jobs;
}

// Registers a job for the interrupt while it lives.
class RegisteredJob {
 public:
  explicit RegisteredJob(HANDLE job) noexcept : job_(job) {}
  RegisteredJob(const RegisteredJob&) = delete;
  RegisteredJob& operator=(const RegisteredJob&) = delete;
  ~RegisteredJob() {
    if (registered_) {
      live_jobs().remove(job_);
    }
  }
  std::error_code add() {
    auto error = live_jobs().add(job_);
    registered_ = !error;
    return error;
  }

 private:
  HANDLE job_;
  bool registered_ = false;
};

std::size_t active_processes(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

// Owns a started child and its job; closing the job on release kills whatever still runs in it.
class ChildProcess {
 public:
  ChildProcess(UniqueHandle job, UniqueHandle process)
      : job_(std::move(job)), process_(std::move(process)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The interrupt must not hold the job's handle once it is closed.
  ~ChildProcess() { live_jobs().remove(job_.get()); }

  void kill() noexcept { ::TerminateJobObject(job_.get(), killed_exit_code); }

  // Ends every process of the job and waits until none runs, so nothing the child started can
  // still write into its directories afterwards. Returns how many the child had left running.
  std::size_t end_all(bool child_exited) noexcept {
    std::size_t active = active_processes(job_.get());
    kill();
    constexpr int most_polls = 5000;
    for (int poll = 0; poll < most_polls && active_processes(job_.get()) != 0; ++poll) {
      ::Sleep(1);
    }
    return child_exited || active == 0 ? active : active - 1;
  }

  std::error_code wait_exit(const Deadline& deadline, ExitStatus& exit) {
    const HANDLE process = process_.get();
    switch (wait_until({&process, 1}, deadline)) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_TIMEOUT:
        return run_errc::timed_out;
      default:
        return last_error();
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) {
      return last_error();
    }
    // Exit codes are 32-bit values that the runtime and the shells show as signed.
    exit.code = static_cast<std::int32_t>(code);
    exit.signal = 0;
    return {};
  }

 private:
  UniqueHandle job_;
  UniqueHandle process_;
};

// Drains one output pipe on a thread of its own into a buffer.
class OutputReader {
 public:
  OutputReader(UniqueHandle pipe, ByteBuffer& into) noexcept
      : pipe_(std::move(pipe)), into_(into) {}
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  std::error_code start() {
    thread_.reset(::CreateThread(nullptr, 0, &OutputReader::thread_main, this, 0, nullptr));
    return thread_ ? std::error_code() : last_error();
  }

  HANDLE thread() const noexcept { return thread_.get(); }

  // Whether the stream outgrew the memory there was; read once the thread ended.
  bool out_of_memory() const noexcept { return out_of_memory_; }

  // Ends the thread, retrying the cancel until it ends, as it may be between two reads.
  void stop() noexcept {
    if (!thread_) {
      return;
    }
    cancelled_ = true;
    constexpr DWORD retry_milliseconds = 50;
    while (::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT) {
      ::CancelSynchronousIo(thread_.get());
      if (::WaitForSingleObject(thread_.get(), retry_milliseconds) != WAIT_TIMEOUT) {
        break;
      }
    }
  }

 private:
  static DWORD WINAPI thread_main(void* self) {
    static_cast<OutputReader*>(self)->drain();
    return 0;
  }

  // Reads to the end of the stream; a failed read leaves the stream empty.
  void drain() noexcept {
    constexpr DWORD chunk = 64 * 1024;
    try {
      while (!cancelled_) {
        DWORD count = 0;
        if (!::ReadFile(pipe_.get(), into_.reserve_tail(chunk), chunk, &count, nullptr)) {
          if (::GetLastError() != ERROR_BROKEN_PIPE && !cancelled_) {
            into_.clear();
          }
          return;
        }
        into_.commit(count);
      }
    } catch (const std::bad_alloc&) {
      into_.clear();
      out_of_memory_ = true;
    }
  }

  UniqueHandle pipe_;
  ByteBuffer& into_;
  std::atomic<bool> cancelled_{false};
  bool out_of_memory_ = false;
  UniqueHandle thread_;
};

// Both output readers; they are stopped on release, whatever state they are in.
class OutputReaders {
 public:
  OutputReaders(UniqueHandle stdout_pipe, UniqueHandle stderr_pipe, ProcessOutput& output)
      : stdout_reader_(std::move(stdout_pipe), output.stdout_bytes),
        stderr_reader_(std::move(stderr_pipe), output.stderr_bytes) {}
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;
  ~OutputReaders() { stop(); }

  std::error_code start() {
    if (auto error = stdout_reader_.start()) {
      return error;
    }
    return stderr_reader_.start();
  }

  // Whether both streams reached their end before the deadline.
  bool wait_done(const Deadline& deadline) {
    const HANDLE threads[] = {stdout_reader_.thread(), stderr_reader_.thread()};
    return wait_until(threads, deadline) == WAIT_OBJECT_0;
  }

  void stop() noexcept {
    stdout_reader_.stop();
    stderr_reader_.stop();
  }

  // Why a stream could not be held; read after stop.
  std::error_code error() const noexcept {
    bool failed = stdout_reader_.out_of_memory() || stderr_reader_.out_of_memory();
    return failed ? std::make_error_code(std::errc::not_enough_memory) : std::error_code();
  }

 private:
  OutputReader stdout_reader_;
  OutputReader stderr_reader_;
};

Deadline deadline_for(const RunLimits& limits) {
  if (!limits.timeout) {
    return std::nullopt;
  }
  return Clock::now() + *limits.timeout;
}

}  // namespace

// Everything that can fail for want of memory happens before the child starts: from then on,
// nothing stands between the child and its end.
std::error_code detail::run_to_end(const Command& command, ProcessOutput& output,
                                   const RunLimits& limits) {
  LaunchText text;
  if (auto error = prepare_launch(command, text)) {
    return error;
  }
  ChildPipes pipes;
  if (auto error = open_pipes(pipes)) {
    return error;
  }
  UniqueHandle job;
  if (auto error = create_job(job)) {
    return error;
  }
  RegisteredJob registered(job.get());
  if (auto error = registered.add()) {
    return error;
  }
  Deadline deadline = deadline_for(limits);
  UniqueHandle process;
  if (auto error = spawn(text, pipes, job.get(), process)) {
    return error;
  }
  ChildProcess child(std::move(job), std::move(process));
  pipes.input.read_end.reset();
  pipes.output.write_end.reset();
  pipes.error.write_end.reset();
  pipes.input.write_end.reset();

  OutputReaders readers(std::move(pipes.output.read_end), std::move(pipes.error.read_end), output);
  auto error = readers.start();
  if (!error) {
    error = child.wait_exit(deadline, output.status);
  }
  if (!error) {
    // What the child left behind gets a grace period to close the pipes before it is ended.
    auto grace = Clock::now() + held_output_grace;
    readers.wait_done(deadline ? std::min(*deadline, grace) : grace);
  }
  output.leaked_processes = child.end_all(!error);
  // Ending the job closed the pipes; a reader still waiting after the grace is stopped.
  readers.wait_done(Clock::now() + held_output_grace);
  readers.stop();
  return error ? error : readers.error();
}

void detail::end_live_processes() noexcept {
  live_jobs().sweep([](HANDLE job) { ::TerminateJobObject(job, killed_exit_code); });
}

// Every process a child starts stays in the child's job, which its run ends.
void end_leftover_processes() noexcept {}

}  // namespace platform
