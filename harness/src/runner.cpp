#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "harness/check.hpp"
#include "harness/run.hpp"
#include "harness/shown_text.hpp"
#include "options.hpp"
#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "platform/live_resources.hpp"
#include "platform/process.hpp"
#include "platform/shell_line.hpp"
#include "platform/temp_dir.hpp"
#include "platform/terminal.hpp"
#include "report.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int failure_status = 101;

// A case running this long without a time limit gets a notice.
constexpr auto long_running_notice = std::chrono::seconds(60);

std::atomic<std::int64_t> time_limit_seconds{0};

// The names of the cases running now, for the interrupt message.
class RunningCases {
 public:
  void add(std::string_view name) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  void remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::erase(names_, name);
  }
  std::string list() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (auto name : names_) {
      text += "    " + std::string(name) + "\n";
    }
    return text;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string_view> names_;
};

RunningCases& running_cases() {
  static RunningCases cases;
  return cases;
}

// Held while the report is written; an interrupt takes it for good, so no verdict of a case
// whose processes it killed reaches the report. Recursive: the reporting thread itself ends the
// run when the report's output fails.
std::recursive_timed_mutex& report_gate() {
  static std::recursive_timed_mutex gate;
  return gate;
}

// A write of the report that blocks (a full pipe nobody reads) must not keep an interrupt from
// cleaning up; past this wait the interrupt goes on without the gate.
constexpr auto gate_wait = std::chrono::milliseconds(200);
// The last words of an interrupted run go to standard error, which may block as well.
constexpr auto last_words_wait = std::chrono::seconds(2);

// Stops every process the cases started with everything those started, removes every live
// temporary directory, names the cases still running and ends the process: nothing the run made
// outlives it.
[[noreturn]] void end_run_early(const char* reason) {
  bool gated = report_gate().try_lock_for(gate_wait);
  // Named before their processes are killed, which lets their threads finish.
  std::string message =
      std::string("\n") + reason + "; cases still running:\n" + running_cases().list();
  platform::end_live_resources();
  std::thread([] {
    std::this_thread::sleep_for(last_words_wait);
    std::_Exit(failure_status);
  }).detach();
  std::fwrite(message.data(), 1, message.size(), stderr);
  if (gated) {
    std::fflush(stdout);
  }
  std::fflush(stderr);
  std::_Exit(failure_status);
}

void on_interrupt() {
  end_run_early("interrupted");
}

thread_local CaseResult* current_result = nullptr;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool is_chosen(const CaseDescriptor& descriptor, const Options& options) {
  if (options.ignored == IgnoredMode::only && !descriptor.ignored) {
    return false;
  }
  bool filtered_in = options.filters.empty();
  for (const auto& filter : options.filters) {
    filtered_in = filtered_in || matches(descriptor.name, filter, options.exact);
  }
  for (const auto& skip : options.skips) {
    filtered_in = filtered_in && !matches(descriptor.name, skip, options.exact);
  }
  return filtered_in;
}

bool will_run(const CaseDescriptor& descriptor, const Options& options) {
  return !descriptor.build_only && (!descriptor.ignored || options.ignored != IgnoredMode::skip);
}

std::string failure_location(const Failure& failure) {
  const auto& where = failure.where();
  return "check failed at " + std::string(where.file_name()) + ":" + std::to_string(where.line()) +
         ":" + std::to_string(where.column()) + ":\n";
}

// A case expected to fail passes only by failing with the required phrase.
void judge_expected_failure(const CaseDescriptor& descriptor, CaseResult& result) {
  if (result.verdict == Verdict::passed) {
    result.verdict = Verdict::failed;
    result.failure = "the case passed but was expected to fail";
    result.message = result.failure;
  } else if (result.failure.find(descriptor.should_fail_phrase) == std::string::npos) {
    result.failure = "the failure did not contain the expected phrase \"" +
                     std::string(descriptor.should_fail_phrase) + "\":\n" + result.failure;
    result.message = result.failure;
  } else {
    result.verdict = Verdict::passed;
    result.failure.clear();
    result.message.clear();
  }
}

void record_failure(const Failure& failure, CaseResult& result) {
  result.verdict = Verdict::failed;
  result.kind = current_failure_kind();
  result.message = bounded(failure.message());
  result.failure = failure_location(failure) + result.message;
}

// An exception that no check threw: the case could not go on, so it is an error.
void record_exception(std::string text, CaseResult& result) {
  result.verdict = Verdict::failed;
  result.kind = {"exception", FailureClass::error};
  result.message = bounded(text);
  result.failure = result.message;
}

CaseResult execute(const CaseDescriptor& descriptor, bool capture) {
  CaseResult result;
  result.descriptor = &descriptor;
  auto start = Clock::now();
  current_result = &result;
  set_failure_kind(FailureKind().type);
  {
    std::optional<OutputCapture::Scope> scope;
    if (capture) {
      scope.emplace(result.output);
    }
    try {
      descriptor.entry();
    } catch (const Failure& failure) {
      record_failure(failure, result);
    } catch (const std::exception& error) {
      record_exception(std::string("unexpected exception: ") + error.what(), result);
    } catch (...) {
      record_exception("unexpected exception of unknown type", result);
    }
  }
  current_result = nullptr;
  result.output = bounded(result.output);
  if (descriptor.should_fail) {
    judge_expected_failure(descriptor, result);
  }
  result.seconds = seconds_since(start);
  return result;
}

// The command that runs the case alone again, as its failure's last line.
std::string rerun_line(std::string_view program, const CaseResult& result) {
  platform::Command command{std::string(program)};
  command.arg("--exact").arg(std::string(result.descriptor->name));
  for (const auto& [name, value] : result.rerun_variables) {
    command.env(name, value);
  }
  return "rerun: " + platform::shell_line(command);
}

// Finished cases, handed from their threads to the reporting thread.
class CompletionQueue {
 public:
  void push(std::size_t slot, CaseResult result) {
    {
      std::lock_guard lock(mutex_);
      done_.emplace_back(slot, std::move(result));
    }
    ready_.notify_one();
  }

  std::optional<std::pair<std::size_t, CaseResult>> pop_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !done_.empty(); })) {
      return std::nullopt;
    }
    auto next = std::move(done_.front());
    done_.pop_front();
    return next;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<std::size_t, CaseResult>> done_;
};

class Run {
 public:
  Run(const Options& options, Reporter& reporter, std::ostream& console, std::string program)
      : options_(options), reporter_(reporter), console_(console), program_(std::move(program)) {}

  RunSummary execute_all(const std::vector<const CaseDescriptor*>& chosen) {
    threads_.resize(chosen.size());
    started_.resize(chosen.size());
    for (std::size_t slot = 0; slot < chosen.size(); ++slot) {
      const CaseDescriptor& descriptor = *chosen[slot];
      if (!will_run(descriptor, options_)) {
        // With one thread the report follows the table order, ignored cases included.
        while (thread_limit() == 1 && running_ > 0) {
          collect_one();
        }
        CaseResult ignored;
        ignored.descriptor = &descriptor;
        ignored.verdict = Verdict::ignored;
        record(ignored);
        continue;
      }
      while (running_ >= thread_limit()) {
        collect_one();
      }
      start(slot, descriptor);
    }
    while (running_ > 0) {
      collect_one();
    }
    return summary_;
  }

 private:
  unsigned thread_limit() const {
    return options_.test_threads.value_or(std::max(1u, std::thread::hardware_concurrency()));
  }

  void start(std::size_t slot, const CaseDescriptor& descriptor) {
    // Named as running before its name is shown, so an interrupt never misses it.
    running_cases().add(descriptor.name);
    report([&] { reporter_.case_started(descriptor); });
    started_[slot] = {&descriptor, Clock::now()};
    bool capture = !options_.nocapture;
    try {
      threads_[slot] = std::thread([this, slot, &descriptor, capture] {
        CaseResult result = execute(descriptor, capture);
        if (result.verdict == Verdict::failed) {
          result.failure += "\n" + rerun_line(program_, result);
        }
        completions_.push(slot, std::move(result));
      });
    } catch (const std::system_error& error) {
      running_cases().remove(descriptor.name);
      started_[slot].descriptor = nullptr;
      CaseResult unstarted;
      unstarted.descriptor = &descriptor;
      unstarted.verdict = Verdict::failed;
      unstarted.failure = std::string("cannot start a thread for the case: ") + error.what();
      record(unstarted);
      return;
    }
    ++running_;
  }

 public:
  // Writes a part of the report; a report nobody can read any more ends the run as an
  // interrupt does.
  template <typename Write>
  void report(Write write) {
    std::lock_guard gate(report_gate());
    write();
    if (!console_) {
      end_run_early("the report's output was closed");
    }
  }

 private:
  void collect_one() {
    std::optional<std::pair<std::size_t, CaseResult>> done;
    while (!(done = completions_.pop_until(Clock::now() + std::chrono::seconds(1)))) {
      announce_long_runners();
    }
    auto& [slot, result] = *done;
    threads_[slot].join();
    started_[slot].descriptor = nullptr;
    running_cases().remove(result.descriptor->name);
    --running_;
    record(result);
  }

  // Without a time limit, a case that runs for long is named once, so a hang shows who it is.
  void announce_long_runners() {
    if (options_.timeout) {
      return;
    }
    for (auto& start : started_) {
      if (start.descriptor != nullptr && !start.announced &&
          Clock::now() - start.time >= long_running_notice) {
        start.announced = true;
        report(
            [&] { reporter_.case_running_long(*start.descriptor, long_running_notice.count()); });
      }
    }
  }

  void record(const CaseResult& result) {
    summary_.leaked_processes += result.leaked_processes;
    switch (result.verdict) {
      case Verdict::passed:
        ++summary_.passed;
        break;
      case Verdict::failed:
        ++summary_.failed;
        break;
      case Verdict::ignored:
        ++summary_.ignored;
        break;
    }
    report([&] { reporter_.case_finished(result); });
  }

  const Options& options_;
  Reporter& reporter_;
  std::ostream& console_;
  std::string program_;  // as the suite was started, for the rerun lines
  CompletionQueue completions_;
  struct Start {
    const CaseDescriptor* descriptor = nullptr;
    Clock::time_point time;
    bool announced = false;
  };

  std::vector<std::thread> threads_;
  std::vector<Start> started_;
  unsigned running_ = 0;
  RunSummary summary_;
};

bool use_color(ColorChoice choice) {
  if (choice != ColorChoice::automatic) {
    return choice == ColorChoice::always;
  }
  auto no_color = platform::read_env("NO_COLOR");
  return platform::stdout_is_terminal() && (!no_color || no_color->empty());
}

void list_cases(const std::vector<const CaseDescriptor*>& chosen, const Options& options) {
  for (const auto* descriptor : chosen) {
    std::cout << descriptor->name << ": test\n";
  }
  if (options.format != Format::terse) {
    std::cout << "\n"
              << chosen.size() << (chosen.size() == 1 ? " test" : " tests") << ", 0 benchmarks\n";
  }
  std::cout.flush();
}

std::unique_ptr<Reporter> make_console_reporter(std::ostream& console, const Options& options,
                                                std::string_view program) {
  ConsoleStyle style{use_color(options.color), options.show_output, options.test_threads == 1u};
  switch (options.format) {
    case Format::terse:
      return make_terse_reporter(console, style);
    case Format::json:
      return make_json_reporter(console);
    case Format::junit:
      return make_junit_reporter(console, std::string(program));
    case Format::pretty:
      break;
  }
  return make_pretty_reporter(console, style);
}

std::string program_name(const char* argv0) {
  std::string_view path = argv0 == nullptr ? "tests" : argv0;
  auto slash = path.find_last_of("/\\");
  path.remove_prefix(slash == std::string_view::npos ? 0 : slash + 1);
  constexpr std::string_view extension = ".exe";
  if (path.size() > extension.size()) {
    auto tail = path.substr(path.size() - extension.size());
    bool is_exe = std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (is_exe) {
      path.remove_suffix(extension.size());
    }
  }
  return std::string(path);
}

// Points std::cout at another stream buffer while it lives.
class CoutRedirect {
 public:
  explicit CoutRedirect(std::streambuf* target) : original_(std::cout.rdbuf(target)) {}
  CoutRedirect(const CoutRedirect&) = delete;
  CoutRedirect& operator=(const CoutRedirect&) = delete;
  ~CoutRedirect() { std::cout.rdbuf(original_); }

 private:
  std::streambuf* original_;
};

bool is_machine_format(Format format) {
  return format == Format::json || format == Format::junit;
}

int run_chosen(const std::vector<const CaseDescriptor*>& chosen, std::size_t filtered_out,
               const Options& options, std::string_view program, std::string invocation) {
  std::ofstream junit_file;
  if (options.junit_path) {
    junit_file.open(*options.junit_path, std::ios::binary | std::ios::trunc);
    if (!junit_file) {
      std::cerr << "error: cannot write the JUnit report to " << *options.junit_path << "\n";
      return failure_status;
    }
  }
  std::optional<platform::InterruptWatch> interrupt_watch;
  try {
    interrupt_watch.emplace(on_interrupt);
  } catch (const std::system_error& error) {
    std::cerr << "error: cannot watch for interrupts: " << error.what() << "\n";
    return failure_status;
  }
  std::optional<OutputCapture> capture;
  if (!options.nocapture) {
    capture.emplace();
  }
  std::ostream console(capture ? capture->console() : std::cout.rdbuf());
  // What the cases write as it happens must not break a report that programs read.
  std::optional<CoutRedirect> cases_to_stderr;
  if (options.nocapture && is_machine_format(options.format)) {
    cases_to_stderr.emplace(std::cerr.rdbuf());
  }
  auto reporter = make_console_reporter(console, options, program);
  if (junit_file.is_open()) {
    reporter = make_tee_reporter(std::move(reporter),
                                 make_junit_reporter(junit_file, std::string(program)));
  }
  auto start = Clock::now();
  Run run(options, *reporter, console, std::move(invocation));
  run.report([&] { reporter->run_started(chosen.size(), filtered_out); });
  RunSummary summary = run.execute_all(chosen);
  // What no run could tell as its own (a daemon that left everything behind) ends with the suite.
  platform::end_leftover_processes();
  summary.filtered_out = filtered_out;
  summary.seconds = seconds_since(start);
  run.report([&] { reporter->run_finished(summary); });
  if (junit_file.is_open() && !junit_file.flush()) {
    std::cerr << "error: cannot write the JUnit report to " << *options.junit_path << "\n";
    return failure_status;
  }
  return summary.failed == 0 ? 0 : failure_status;
}

}  // namespace

int run_cases(CaseTable cases, int argc, const char* const* argv) {
  auto parsed = parse_options(std::span(argv, static_cast<std::size_t>(argc)).subspan(argc > 0));
  std::string program = program_name(argc > 0 ? argv[0] : nullptr);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "error: " << *error << "\n\n" << usage_text(program);
    return failure_status;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::cout << usage_text(program);
    return 0;
  }
  std::vector<const CaseDescriptor*> chosen;
  for (const auto* descriptor : cases) {
    if (is_chosen(*descriptor, options)) {
      chosen.push_back(descriptor);
    }
  }
  if (chosen.empty() && !options.filters.empty()) {
    std::cerr << "warning: no case matches the filters given\n";
  }
  if (options.list) {
    list_cases(chosen, options);
    return 0;
  }
  time_limit_seconds = options.timeout ? options.timeout->count() : 0;
  return run_chosen(chosen, cases.size() - chosen.size(), options, program,
                    argc > 0 && argv[0] != nullptr ? argv[0] : program);
}

std::optional<std::chrono::seconds> run_time_limit() noexcept {
  std::int64_t seconds = time_limit_seconds;
  if (seconds == 0) {
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

void report_leaked_processes(std::size_t count) noexcept {
  if (current_result != nullptr) {
    current_result->leaked_processes += count;
  }
}

void report_rerun_variable(std::string name, std::string value) noexcept {
  if (current_result != nullptr) {
    try {
      std::erase_if(current_result->rerun_variables,
                    [&](const auto& variable) { return variable.first == name; });
      current_result->rerun_variables.emplace_back(std::move(name), std::move(value));
    } catch (const std::bad_alloc&) {
      // The rerun line is help for the reader; without memory for it the verdict still stands.
    }
  }
}

void report_note(std::string note) noexcept {
  if (current_result != nullptr) {
    try {
      current_result->notes.push_back(std::move(note));
    } catch (const std::bad_alloc&) {
      // A note is help for the reader; without memory for it the verdict still stands.
    }
  }
}

void run(CaseTable cases, int argc, const char* const* argv) {
  if (int status = run_cases(cases, argc, argv); status != 0) {
    std::cout.flush();
    std::exit(status);
  }
}

}  // namespace harness
