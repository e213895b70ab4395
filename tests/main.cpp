#include <array>

#include "agent_cases.hpp"
#include "harness/run.hpp"
#include "live_cases.hpp"

namespace {

// In ascending byte order of the names.
constexpr std::array<const harness::CaseDescriptor*, 14> case_registry{
    &live::fork_invalid_src_id_rejected_case,
    &live::fork_no_context_exits_1_case,
    &live::golden_clear_psyche_none_case,
    &live::golden_context_save_case,
    &live::golden_list_empty_case,
    &live::golden_list_psyches_empty_case,
    &live::golden_psyche_download_exists_case,
    &live::golden_psyche_download_none_case,
    &live::golden_pulse_wait_too_short_case,
    &live::golden_unknown_cmd_case,
    &live::pick_spec_one_offline_agent_emits_auto_case,
    &live::pick_spec_resolve_invalid_id_returns_error_case,
    &live::pick_spec_three_offline_agents_emits_pick_sorted_by_recency_case,
    &live::pick_spec_zero_agents_emits_prompt_new_case,
};

}  // namespace

int main(int argc, char** argv) {
  harness::run(case_registry, argc, argv);
  return 0;
}
