#pragma once

#include <span>
#include <string_view>

namespace harness {

// Where a case function's name stands in its source file.
struct SourcePosition {
  std::string_view file;  // relative to the project root
  unsigned line = 0;
  unsigned start_column = 0;
  unsigned end_column = 0;  // just past the name's last character
};

enum class CaseKind { unit, integration };

// One entry of a static, read-only table of cases; nothing in it is computed at run time.
struct CaseDescriptor {
  std::string_view name;
  bool ignored = false;
  std::string_view ignore_reason;
  SourcePosition position;
  // A case that passes only by failing, with this phrase in its message when one is given.
  bool should_fail = false;
  std::string_view should_fail_phrase;
  bool build_fail = false;
  bool build_only = false;
  CaseKind kind = CaseKind::unit;
  // Runs the case: returning is a pass, throwing harness::Failure a failure.
  void (*entry)() = nullptr;
};

// The table handed to the harness, in ascending byte order of the names.
using CaseTable = std::span<const CaseDescriptor* const>;

}  // namespace harness
