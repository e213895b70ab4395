#pragma once

#include "harness/case.hpp"

// Defines the case function `case_name` together with its descriptor `case_name##_case`, which
// records where the name stands; the registry in main.cpp lists the descriptor by the case's
// name. Use it at the start of a line, so the columns come out right.
#define LIVE_CASE(case_name)                                                                   \
  void case_name();                                                                            \
  extern const ::harness::CaseDescriptor case_name##_case;                                     \
  constinit const ::harness::CaseDescriptor case_name##_case{                                  \
      .name = #case_name,                                                                      \
      .ignored = false,                                                                        \
      .ignore_reason = {},                                                                     \
      .position = {__FILE__, __LINE__, sizeof("LIVE_CASE("), sizeof("LIVE_CASE(" #case_name)}, \
      .should_fail = false,                                                                    \
      .should_fail_phrase = {},                                                                \
      .build_fail = false,                                                                     \
      .build_only = false,                                                                     \
      .kind = ::harness::CaseKind::integration,                                                \
      .entry = &case_name,                                                                     \
  };                                                                                           \
  void case_name()
