// Two reports of one run, such as the console's and a JUnit file.
#include "report.hpp"

namespace harness {
namespace {

// Passes each event to first_ and then to second_, so both reports get the same events in the same
// order; if first_ throws, second_ misses that event.
class TeeReporter final : public Reporter {
 public:
  TeeReporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  void run_started(std::size_t case_count, std::size_t filtered_out) override {
    first_->run_started(case_count, filtered_out);
    second_->run_started(case_count, filtered_out);
  }
  void case_started(const CaseDescriptor& descriptor) override {
    first_->case_started(descriptor);
    second_->case_started(descriptor);
  }
  void case_finished(const CaseResult& result) override {
    first_->case_finished(result);
    second_->case_finished(result);
  }
  void run_finished(const RunSummary& summary) override {
    first_->run_finished(summary);
    second_->run_finished(summary);
  }
  void case_running_long(const CaseDescriptor& descriptor, unsigned seconds) override {
    first_->case_running_long(descriptor, seconds);
    second_->case_running_long(descriptor, seconds);
  }

 private:
  std::unique_ptr<Reporter> first_;
  std::unique_ptr<Reporter> second_;
};

}  // namespace

// The tee owns both reporters and destroys them along with itself.
std::unique_ptr<Reporter> make_tee_reporter(std::unique_ptr<Reporter> first,
                                            std::unique_ptr<Reporter> second) {
  return std::make_unique<TeeReporter>(std::move(first), std::move(second));
}

}  // namespace harness
