// A tiny case table of the harness's own, so its command line, capture and reports can be
// checked end to end without any tool under test.
#include <array>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "harness/case.hpp"
#include "harness/check.hpp"
#include "harness/run.hpp"

namespace {

// The ticking cases write one line at a time with pauses, so that with several threads their
// writes interleave in time and a capture mixing them up would show.
void tick(const char* who) {
  for (int i = 0; i < 10; ++i) {
    std::cout << who << " tick " << i << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

void alpha_passes() {}

void alpha_prints_and_passes() {
  std::cout << "alpha out line\n";
  std::cerr << "alpha err line\n";
  std::clog << "alpha log line\n";
}

void beta_bytes_differ() {
  harness::check_bytes_eq("ab\r\nc\xff", "ab\nc");
}

void beta_fails_with_message() {
  std::cout << "captured line\n";
  harness::check_eq(1, 2, "numbers differ");
}

void beta_plain_failure() {
  harness::fail("plain text got: xyz");
}

// Leaves a trace, so a report can tell an ignored case that ran from one that did not.
void delta_ignored() {
  std::cout << "delta ran\n";
}

void gamma_slow() {
  tick("slow");
}

void gamma_slow_too() {
  tick("too");
}

void gamma_throws_std_exception() {
  throw std::runtime_error("disk on fire");
}

constexpr std::string_view source = "selftest/harness/demo_cases.cpp";

// Every field is spelled out so the table reads like the suite's own; a position points at the
// name of the case function above.
constexpr harness::CaseDescriptor integration_case(std::string_view name, void (*entry)(),
                                                   unsigned line, bool ignored = false,
                                                   std::string_view ignore_reason = {}) {
  constexpr unsigned name_column = 6;  // just past "void "
  return {
      .name = name,
      .ignored = ignored,
      .ignore_reason = ignore_reason,
      .position = {.file = source,
                   .line = line,
                   .start_column = name_column,
                   .end_column = name_column + static_cast<unsigned>(name.size())},
      .should_fail = false,
      .should_fail_phrase = {},
      .build_fail = false,
      .build_only = false,
      .kind = harness::CaseKind::integration,
      .entry = entry,
  };
}

// In ascending byte order of the names, as the harness requires.
constexpr harness::CaseDescriptor cases[] = {
    integration_case("alpha_passes", alpha_passes, 25),
    integration_case("alpha_prints_and_passes", alpha_prints_and_passes, 27),
    integration_case("beta_bytes_differ", beta_bytes_differ, 32),
    integration_case("beta_fails_with_message", beta_fails_with_message, 36),
    integration_case("beta_plain_failure", beta_plain_failure, 41),
    integration_case("delta_ignored", delta_ignored, 46, true, "not today"),
    integration_case("gamma_slow", gamma_slow, 50),
    integration_case("gamma_slow_too", gamma_slow_too, 54),
    integration_case("gamma_throws_std_exception", gamma_throws_std_exception, 58),
};

constexpr auto table = [] {
  std::array<const harness::CaseDescriptor*, std::size(cases)> pointers{};
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    pointers[i] = &cases[i];
  }
  return pointers;
}();

}  // namespace

int main(int argc, char** argv) {
  harness::run(table, argc, argv);
  return 0;
}
