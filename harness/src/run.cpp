// The suite's entry: reads the options, then lists the chosen cases or runs them.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "harness/run.hpp"
#include "interrupt.hpp"
#include "listing.hpp"
#include "options.hpp"
#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"
#include "report.hpp"
#include "run_loop.hpp"
#include "selection.hpp"

namespace harness {
namespace {

// Set by run_cases before any case runs, and read by run_time_limit. 0 means no limit; set_timeout
// never yields 0 because it refuses it.
std::atomic<std::int64_t> time_limit_seconds{0};

// Outside auto the terminal is not consulted. Under auto, NO_COLOR set to any non-empty value
// turns colour off, while an empty value counts as unset.
bool use_color(ColorChoice choice) {
  if (choice != ColorChoice::automatic) {
    return choice == ColorChoice::always;
  }
  auto no_color = platform::read_env("NO_COLOR");
  return platform::stdout_is_terminal() && (!no_color || no_color->empty());
}

// Keeps the last path part and drops a final .exe in any letter case, so "C:\ci\Suite.EXE" gives
// "Suite". A bare ".exe" is kept, since it is not longer than the extension.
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
  // std::cout.rdbuf returns the buffer it replaces, and the destructor puts that buffer back.
  // Copying is deleted, so the buffer is restored only once.
  explicit CoutRedirect(std::streambuf* target) : original_(std::cout.rdbuf(target)) {}
  CoutRedirect(const CoutRedirect&) = delete;
  CoutRedirect& operator=(const CoutRedirect&) = delete;
  ~CoutRedirect() { std::cout.rdbuf(original_); }

 private:
  std::streambuf* original_;
};

int run_chosen(const std::vector<const CaseDescriptor*>& chosen, std::size_t filtered_out,
               const Options& options, std::string_view program, std::string invocation) {
  std::ofstream junit_file;
  if (options.junit_path) {
    // Opened before anything runs, so an unwritable path fails the suite without running a case.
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
  // Built from stdout's buffer before any redirect, so the report stays on stdout when std::cout
  // is later pointed at stderr.
  std::ostream console(capture ? capture->console() : std::cout.rdbuf());
  // What the cases write as it happens must not break a report that programs read.
  const ReportFormat& format = report_format(options.format);
  std::optional<CoutRedirect> cases_to_stderr;
  if (options.nocapture && format.for_programs) {
    cases_to_stderr.emplace(std::cerr.rdbuf());
  }
  // Decided once: with one thread the pretty report names each case before it starts.
  const unsigned threads =
      options.test_threads.value_or(std::max(1u, std::thread::hardware_concurrency()));
  const ConsoleStyle style{use_color(options.color), options.show_output, threads == 1};
  auto reporter = format.make(console, style, program);
  // The JUnit file gets its own reporter, fed the same events as the console's format.
  if (junit_file.is_open()) {
    reporter = make_tee_reporter(std::move(reporter),
                                 report_format(Format::junit).make(junit_file, style, program));
  }
  auto start = Clock::now();
  write_report(console, [&] { reporter->run_started(chosen.size(), filtered_out); });
  RunSummary summary = run_all(chosen, options, threads, *reporter, console, std::move(invocation));
  // What no run could tell as its own (a daemon that left everything behind) ends with the suite.
  platform::end_leftover_processes();
  // run_all counts only the chosen cases, so the filtered count and the total time are filled in
  // here.
  summary.filtered_out = filtered_out;
  summary.seconds = seconds_since(start);
  write_report(console, [&] { reporter->run_finished(summary); });
  // Checked after run_finished, which is when the JUnit document is written.
  if (junit_file.is_open() && !junit_file.flush()) {
    std::cerr << "error: cannot write the JUnit report to " << *options.junit_path << "\n";
    return failure_status;
  }
  return summary.failed == 0 ? 0 : failure_status;
}

}  // namespace

int run_cases(CaseTable cases, int argc, const char* const* argv) {
  // subspan(argc > 0) skips argv[0] when there is one, the bool counting as 1 or 0.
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
  std::vector<const CaseDescriptor*> chosen = choose_cases(cases, options);
  // Warns only when filters were given; an empty selection is otherwise no error, and --list still
  // exits 0.
  if (chosen.empty() && !options.filters.empty()) {
    std::cerr << "warning: no case matches the filters given\n";
  }
  if (options.list) {
    list_cases(chosen, options);
    return 0;
  }
  time_limit_seconds = options.timeout ? options.timeout->count() : 0;
  // Cases not chosen count as filtered out. The rerun lines use argv[0] as typed, falling back to
  // the cleaned program name.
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

// run_cases returns 0 or failure_status. On failure, cout is flushed and the process ends, so run
// returns only when all went well.
void run(CaseTable cases, int argc, const char* const* argv) {
  if (int status = run_cases(cases, argc, argv); status != 0) {
    std::cout.flush();
    std::exit(status);
  }
}

}  // namespace harness
