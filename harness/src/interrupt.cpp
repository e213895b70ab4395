#include "interrupt.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/live_resources.hpp"

namespace harness {
namespace {

// A write of the report that blocks (a full pipe nobody reads) must not keep an interrupt from
// cleaning up; past this wait the interrupt goes on without the gate.
constexpr auto gate_wait = std::chrono::milliseconds(200);
// The last words of an interrupted run go to standard error, which may block as well.
constexpr auto last_words_wait = std::chrono::seconds(2);

}  // namespace

RunningCases& running_cases() {
  static RunningCases cases;
  return cases;
}

std::recursive_timed_mutex& report_gate() {
  static std::recursive_timed_mutex gate;
  return gate;
}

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

}  // namespace harness
