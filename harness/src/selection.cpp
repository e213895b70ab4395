/*
 * Chooses, in table order, the cases that the filters and skips admit, and tells which chosen ones
 * run rather than being reported as ignored; choose_cases tests each descriptor with is_chosen.
 */
#include "selection.hpp"

#include <string_view>

namespace harness {
namespace {

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool is_chosen(const CaseDescriptor& descriptor, const Options& options) {
  if (options.ignored == IgnoredMode::only && !descriptor.ignored) {
    return false;
  }
  // With no filters every name is admitted; otherwise any one matching filter admits it, and then
  // any matching skip removes it. For example, filter "net" with skip "net_slow" keeps "net_fast"
  // and drops "net_slow".
  bool filtered_in = options.filters.empty();
  for (const auto& filter : options.filters) {
    filtered_in = filtered_in || matches(descriptor.name, filter, options.exact);
  }
  for (const auto& skip : options.skips) {
    filtered_in = filtered_in && !matches(descriptor.name, skip, options.exact);
  }
  return filtered_in;
}

}  // namespace

std::vector<const CaseDescriptor*> choose_cases(CaseTable cases, const Options& options) {
  std::vector<const CaseDescriptor*> chosen;
  for (const auto* descriptor : cases) {
    if (is_chosen(*descriptor, options)) {
      chosen.push_back(descriptor);
    }
  }
  return chosen;
}

bool will_run(const CaseDescriptor& descriptor, const Options& options) {
  return !descriptor.build_only && (!descriptor.ignored || options.ignored != IgnoredMode::skip);
}

}  // namespace harness
