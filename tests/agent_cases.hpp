/*
 * Declares one descriptor per pick-spec case, for other files to reach: empty project, one agent,
 * three agents by recency, and an invalid id to resolve.
 */
#pragma once

#include "harness/case.hpp"

// The cases of `kiv live pick-spec`.
namespace live {

extern const harness::CaseDescriptor pick_spec_zero_agents_emits_prompt_new_case;
extern const harness::CaseDescriptor pick_spec_one_offline_agent_emits_auto_case;
extern const harness::CaseDescriptor
    pick_spec_three_offline_agents_emits_pick_sorted_by_recency_case;
extern const harness::CaseDescriptor pick_spec_resolve_invalid_id_returns_error_case;

}  // namespace live
