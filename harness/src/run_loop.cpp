/*
 * Runs the chosen cases on threads of their own, at most thread_limit at once, and reports each
 * outcome. Run::execute_all walks the cases in table order, recording ignored ones directly and
 * starting the rest. At the limit, collect_one waits on the CompletionQueue for a finished case,
 * joins its thread and records it. Reporter calls and summary updates stay on the thread that
 * called run_all, while case threads only execute and push. The thread-local current_result lets
 * the report_* functions attach data to the case running on the calling thread.
 */
#include "run_loop.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "capture.hpp"
#include "harness/check.hpp"
#include "harness/run.hpp"
#include "harness/shown_text.hpp"
#include "interrupt.hpp"
#include "platform/process.hpp"
#include "platform/shell_line.hpp"
#include "selection.hpp"

namespace harness {
namespace {

// A case running this long without a time limit gets a notice.
constexpr auto long_running_notice = std::chrono::seconds(60);

// Points at the result only while execute runs on the case's thread; the report_* functions drop
// their input when it is null.
thread_local CaseResult* current_result = nullptr;

// Gives, for example, "check failed at t.cpp:12:5:" followed by a newline.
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
    // Clearing both texts keeps the report from showing the failure the case was expected to have.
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
  // Reset before the entry runs, so record_failure reads the kind this case's checks set.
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
  // Gives a line like "rerun: suite --exact name", quoted by shell_line, with each rerun variable
  // set on the command. --exact makes the name match only that case.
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
    // The predicate covers spurious wakeups; nullopt means the deadline passed with nothing done.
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
  Run(const Options& options, unsigned thread_limit, Reporter& reporter, std::ostream& console,
      std::string program)
      : options_(options),
        thread_limit_(thread_limit),
        reporter_(reporter),
        console_(console),
        program_(std::move(program)) {}

  RunSummary execute_all(const std::vector<const CaseDescriptor*>& chosen) {
    // Both vectors are indexed by the case's position in chosen. Slots of ignored cases keep an
    // empty, unjoinable thread and a null descriptor.
    threads_.resize(chosen.size());
    started_.resize(chosen.size());
    for (std::size_t slot = 0; slot < chosen.size(); ++slot) {
      const CaseDescriptor& descriptor = *chosen[slot];
      if (!will_run(descriptor, options_)) {
        // With one thread the report follows the table order, ignored cases included.
        while (thread_limit_ == 1 && running_ > 0) {
          collect_one();
        }
        CaseResult ignored;
        ignored.descriptor = &descriptor;
        ignored.verdict = Verdict::ignored;
        record(ignored);
        continue;
      }
      // At the limit, the next finished case is collected before another starts.
      while (running_ >= thread_limit_) {
        collect_one();
      }
      start(slot, descriptor);
    }
    // Every started thread is joined here, so none is still joinable when threads_ is destroyed,
    // which would call std::terminate.
    while (running_ > 0) {
      collect_one();
    }
    return summary_;
  }

 private:
  void start(std::size_t slot, const CaseDescriptor& descriptor) {
    // Named as running before its name is shown, so an interrupt never misses it.
    running_cases().add(descriptor.name);
    report([&] { reporter_.case_started(descriptor); });
    started_[slot] = {&descriptor, Clock::now()};
    bool capture = !options_.nocapture;
    try {
      // The lambda holds this and a reference to the descriptor. Both stay valid because
      // collect_one joins the thread before execute_all returns.
      threads_[slot] = std::thread([this, slot, &descriptor, capture] {
        CaseResult result = execute(descriptor, capture);
        if (result.verdict == Verdict::failed) {
          // Added on the case thread after execute, so message never carries the rerun line.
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

  template <typename Write>
  void report(Write write) {
    write_report(console_, write);
  }

  void collect_one() {
    std::optional<std::pair<std::size_t, CaseResult>> done;
    // Wakes each second to check for long runners until a case finishes.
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
    // For example, a case started 60 s ago is named on the next wakeup, and announced keeps it
    // from being named again.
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
    // The member pointer from verdict_looks picks the counter: a failed verdict increments
    // summary_.failed.
    ++(summary_.*look_of(result.verdict).count);
    report([&] { reporter_.case_finished(result); });
  }

  const Options& options_;
  unsigned thread_limit_;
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
  // Threads started and not yet collected; execute_all collects cases while it is at
  // thread_limit_.
  unsigned running_ = 0;
  RunSummary summary_;
};

}  // namespace

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

RunSummary run_all(const std::vector<const CaseDescriptor*>& chosen, const Options& options,
                   unsigned thread_limit, Reporter& reporter, std::ostream& console,
                   std::string program) {
  return Run(options, thread_limit, reporter, console, std::move(program)).execute_all(chosen);
}

void report_leaked_processes(std::size_t count) noexcept {
  if (current_result != nullptr) {
    current_result->leaked_processes += count;
  }
}

void report_rerun_variable(std::string name, std::string value) noexcept {
  if (current_result != nullptr) {
    try {
      // A later value for the same name replaces the earlier one and moves to the end of the list.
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

}  // namespace harness
