#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "harness/check.hpp"
#include "harness/run.hpp"
#include "options.hpp"
#include "platform/environment.hpp"
#include "platform/terminal.hpp"
#include "report.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int failure_status = 101;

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
  return !descriptor.build_only &&
         (!descriptor.ignored || options.ignored != IgnoredMode::skip);
}

std::string render_failure(const Failure& failure) {
  const auto& where = failure.where();
  return "check failed at " + std::string(where.file_name()) + ":" + std::to_string(where.line()) +
         ":" + std::to_string(where.column()) + ":\n" + failure.message();
}

// A case expected to fail passes only by failing with the required phrase.
void judge_expected_failure(const CaseDescriptor& descriptor, CaseResult& result) {
  if (result.verdict == Verdict::passed) {
    result.verdict = Verdict::failed;
    result.failure = "the case passed but was expected to fail";
  } else if (result.failure.find(descriptor.should_fail_phrase) == std::string::npos) {
    result.failure = "the failure did not contain the expected phrase \"" +
                     std::string(descriptor.should_fail_phrase) + "\":\n" + result.failure;
  } else {
    result.verdict = Verdict::passed;
    result.failure.clear();
  }
}

CaseResult execute(const CaseDescriptor& descriptor, bool capture) {
  CaseResult result;
  result.descriptor = &descriptor;
  auto start = Clock::now();
  {
    std::optional<OutputCapture::Scope> scope;
    if (capture) {
      scope.emplace(result.output);
    }
    try {
      descriptor.entry();
    } catch (const Failure& failure) {
      result.verdict = Verdict::failed;
      result.failure = render_failure(failure);
    } catch (const std::exception& error) {
      result.verdict = Verdict::failed;
      result.failure = std::string("unexpected exception: ") + error.what();
    } catch (...) {
      result.verdict = Verdict::failed;
      result.failure = "unexpected exception of unknown type";
    }
  }
  if (descriptor.should_fail) {
    judge_expected_failure(descriptor, result);
  }
  result.seconds = seconds_since(start);
  return result;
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

  std::pair<std::size_t, CaseResult> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !done_.empty(); });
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
  Run(const Options& options, Reporter& reporter) : options_(options), reporter_(reporter) {}

  RunSummary execute_all(const std::vector<const CaseDescriptor*>& chosen) {
    threads_.resize(chosen.size());
    for (std::size_t slot = 0; slot < chosen.size(); ++slot) {
      const CaseDescriptor& descriptor = *chosen[slot];
      if (!will_run(descriptor, options_)) {
        record({.descriptor = &descriptor, .verdict = Verdict::ignored, .output = {}, .failure = {}});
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
    reporter_.case_started(descriptor);
    bool capture = !options_.nocapture;
    threads_[slot] = std::thread([this, slot, &descriptor, capture] {
      completions_.push(slot, execute(descriptor, capture));
    });
    ++running_;
  }

  void collect_one() {
    auto [slot, result] = completions_.pop();
    threads_[slot].join();
    --running_;
    record(result);
  }

  void record(const CaseResult& result) {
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
    reporter_.case_finished(result);
  }

  const Options& options_;
  Reporter& reporter_;
  CompletionQueue completions_;
  std::vector<std::thread> threads_;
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
    std::cout << "\n" << chosen.size() << " tests, 0 benchmarks\n";
  }
  std::cout.flush();
}

int run_chosen(const std::vector<const CaseDescriptor*>& chosen, std::size_t filtered_out,
               const Options& options) {
  std::optional<OutputCapture> capture;
  if (!options.nocapture) {
    capture.emplace();
  }
  std::ostream console(capture ? capture->console() : std::cout.rdbuf());
  ConsoleStyle style{use_color(options.color), options.show_output,
                     options.test_threads == 1u};
  auto reporter = options.format == Format::terse ? make_terse_reporter(console, style)
                                                  : make_pretty_reporter(console, style);
  auto start = Clock::now();
  reporter->run_started(chosen.size(), filtered_out);
  RunSummary summary = Run(options, *reporter).execute_all(chosen);
  summary.filtered_out = filtered_out;
  summary.seconds = seconds_since(start);
  reporter->run_finished(summary);
  return summary.failed == 0 ? 0 : failure_status;
}

}  // namespace

int run_cases(CaseTable cases, int argc, const char* const* argv) {
  auto parsed = parse_options(std::span(argv, static_cast<std::size_t>(argc)).subspan(argc > 0));
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "error: " << *error << "\n\n" << usage_text;
    return failure_status;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::cout << usage_text;
    return 0;
  }
  std::vector<const CaseDescriptor*> chosen;
  for (const auto* descriptor : cases) {
    if (is_chosen(*descriptor, options)) {
      chosen.push_back(descriptor);
    }
  }
  if (options.list) {
    list_cases(chosen, options);
    return 0;
  }
  return run_chosen(chosen, cases.size() - chosen.size(), options);
}

void run(CaseTable cases, int argc, const char* const* argv) {
  if (int status = run_cases(cases, argc, argv); status != 0) {
    std::cout.flush();
    std::exit(status);
  }
}

}  // namespace harness
