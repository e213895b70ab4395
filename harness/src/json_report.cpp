// The JSON report: one object per line and event, as libtest's JSON has them.
#include <nlohmann/json.hpp>

#include "report.hpp"

namespace harness {
namespace {

using Json = nlohmann::ordered_json;

// Joins the captured output and the failure text, adding a line feed when the output does not end
// in one.
std::string failure_output(const CaseResult& result) {
  std::string text = result.output;
  if (!text.empty() && text.back() != '\n') {
    text += '\n';
  }
  return text + result.failure;
}

class JsonReporter final : public Reporter {
 public:
  explicit JsonReporter(std::ostream& out) : out_(out) {}

  void run_started(std::size_t case_count, std::size_t) override {
    // The second argument is unused; the suite event gives only the number of cases that will run.
    emit(Json{{"type", "suite"}, {"event", "started"}, {"test_count", case_count}});
  }

  void case_started(const CaseDescriptor& descriptor) override {
    emit(Json{{"type", "test"}, {"event", "started"}, {"name", descriptor.name}});
  }

  void case_finished(const CaseResult& result) override {
    Json event{{"type", "test"},
               {"name", result.descriptor->name},
               {"event", look_of(result.verdict).json_event}};
    // An ignored case's event carries only its reason, if any, and no exec_time.
    if (result.verdict == Verdict::ignored) {
      if (!result.descriptor->ignore_reason.empty()) {
        event["message"] = result.descriptor->ignore_reason;
      }
      emit(event);
      return;
    }
    event["exec_time"] = result.seconds;
    if (result.leaked_processes > 0) {
      event["leaked_processes"] = result.leaked_processes;
    }
    if (!result.notes.empty()) {
      event["notes"] = result.notes;
    }
    if (result.verdict == Verdict::failed) {
      // Captured output is sent only for a failed case, with the failure text appended.
      event["stdout"] = failure_output(result);
    }
    emit(event);
  }

  // As libtest does for a test past its time warning; the case goes on running.
  void case_running_long(const CaseDescriptor& descriptor, unsigned) override {
    emit(Json{{"type", "test"}, {"event", "timeout"}, {"name", descriptor.name}});
  }

  void run_finished(const RunSummary& summary) override {
    // The suite's event is "ok" only when no case failed; "measured" is always 0.
    emit(Json{{"type", "suite"},
              {"event", summary.failed == 0 ? "ok" : "failed"},
              {"passed", summary.passed},
              {"failed", summary.failed},
              {"ignored", summary.ignored},
              {"measured", 0},
              {"filtered_out", summary.filtered_out},
              {"leaked_processes", summary.leaked_processes},
              {"exec_time", summary.seconds}});
  }

 private:
  void emit(const Json& event) {
    // An indent of -1 keeps each event on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8 instead of throwing. The flush makes each event reach a reader as soon as it
    // happens.
    out_ << event.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    out_.flush();
  }

  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
  return std::make_unique<JsonReporter>(out);
}

}  // namespace harness
