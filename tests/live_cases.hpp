/*
 * Declares the descriptors that LIVE_CASE defines in live_cases.cpp, so that other translation
 * units can name them. Each name is a case function's name with a _case suffix, and it must match
 * that case exactly, because the definitions come from the macro.
 */
#pragma once

#include "harness/case.hpp"

// The status, context and fork cases of `kiv live`.
namespace live {

extern const harness::CaseDescriptor golden_list_empty_case;
extern const harness::CaseDescriptor golden_list_psyches_empty_case;
extern const harness::CaseDescriptor golden_unknown_cmd_case;
extern const harness::CaseDescriptor golden_pulse_wait_too_short_case;
extern const harness::CaseDescriptor golden_psyche_download_none_case;
extern const harness::CaseDescriptor golden_clear_psyche_none_case;
extern const harness::CaseDescriptor golden_context_save_case;
extern const harness::CaseDescriptor golden_psyche_download_exists_case;
extern const harness::CaseDescriptor fork_no_context_exits_1_case;
extern const harness::CaseDescriptor fork_invalid_src_id_rejected_case;

}  // namespace live
