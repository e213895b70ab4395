#pragma once

#include <vector>

#include "harness/case.hpp"
#include "options.hpp"

namespace harness {

// The cases of `cases` that the filters, --skip and --ignored choose, in the table's order.
std::vector<const CaseDescriptor*> choose_cases(CaseTable cases, const Options& options);

// Whether a chosen case runs, or is only reported as ignored.
bool will_run(const CaseDescriptor& descriptor, const Options& options);

}  // namespace harness
