#pragma once

#include <vector>

#include "harness/case.hpp"
#include "options.hpp"

namespace harness {

// Writes the names of the chosen cases on standard output (`NAME: test`), with a count line
// unless the format is terse.
void list_cases(const std::vector<const CaseDescriptor*>& chosen, const Options& options);

}  // namespace harness
