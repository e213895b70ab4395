/*
 * Prints each chosen case as `NAME: test` and, outside the terse format, a blank line and a count
 * such as `3 tests, 0 benchmarks`.
 */
#include "listing.hpp"

#include <iostream>

namespace harness {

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

}  // namespace harness
