#include <new>
#include <system_error>

#include "platform/process.hpp"
#include "run_to_end.hpp"

namespace platform {

// Every failure of a run, thrown or returned, reaches the caller as an error code.
std::error_code run_captured(const Command& command, ProcessOutput& output,
                             const RunLimits& limits) {
  output = ProcessOutput{};
  try {
    return detail::run_to_end(command, output, limits);
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::system_error& error) {
    return error.code();
  }
}

}  // namespace platform
