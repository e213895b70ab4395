#pragma once

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// What an interrupt (a signal, or a report nobody reads any more) does to a run.
namespace harness {

// The status of a run that failed, also of one ended early.
constexpr int failure_status = 101;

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

RunningCases& running_cases();

// Held while the report is written; an interrupt takes it for good, so no verdict of a case
// whose processes it killed reaches the report. Recursive: the reporting thread itself ends the
// run when the report's output fails.
std::recursive_timed_mutex& report_gate();

// Ends the run at once with failure_status, naming `reason` and the cases still running; nothing
// the run made outlives it.
[[noreturn]] void end_run_early(const char* reason);

// What the run's interrupt watch calls.
void on_interrupt();

// Writes a part of the report to `console` through `write`; a report nobody can read any more
// ends the run as an interrupt does.
template <typename Write>
void write_report(std::ostream& console, Write write) {
  std::lock_guard gate(report_gate());
  write();
  if (!console) {
    end_run_early("the report's output was closed");
  }
}

}  // namespace harness
