#include <algorithm>
#include <array>
#include <string_view>

#include "harness/run.hpp"
#include "suite_case.hpp"

// The registry: one row per case, in ascending byte order of the names. A row names the case
// function that LIVE_CASE defined; the descriptor is declared and listed from it.
// clang-format off
#define LIVE_SUITE_CASES(row)                                      \
  row(fork_invalid_src_id_rejected)                                \
  row(fork_no_context_exits_1)                                     \
  row(golden_clear_psyche_none)                                    \
  row(golden_context_save)                                         \
  row(golden_list_empty)                                           \
  row(golden_list_psyches_empty)                                   \
  row(golden_psyche_download_exists)                               \
  row(golden_psyche_download_none)                                 \
  row(golden_pulse_wait_too_short)                                 \
  row(golden_unknown_cmd)                                          \
  row(pick_spec_one_offline_agent_emits_auto)                      \
  row(pick_spec_resolve_invalid_id_returns_error)                  \
  row(pick_spec_three_offline_agents_emits_pick_sorted_by_recency) \
  row(pick_spec_zero_agents_emits_prompt_new)
// clang-format on

#define LIVE_SUITE_DECLARE(case_name) extern const ::harness::CaseDescriptor case_name##_case;
#define LIVE_SUITE_DESCRIPTOR(case_name) &live::case_name##_case,
#define LIVE_SUITE_NAME(case_name) std::string_view(#case_name),

namespace live {
LIVE_SUITE_CASES(LIVE_SUITE_DECLARE)
}  // namespace live

namespace {

constexpr std::array case_registry{LIVE_SUITE_CASES(LIVE_SUITE_DESCRIPTOR)};

// The names as LIVE_CASE gives them to the descriptors; string_view compares bytes unsigned.
constexpr std::array case_names{LIVE_SUITE_CASES(LIVE_SUITE_NAME)};
static_assert(std::ranges::adjacent_find(case_names, std::ranges::greater_equal()) ==
                  case_names.end(),
              "the registry's rows must be in strictly ascending byte order of the names");

}  // namespace

int main(int argc, char** argv) {
  harness::run(case_registry, argc, argv);
  return 0;
}
