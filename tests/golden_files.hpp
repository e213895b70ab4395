#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string_view>

#include "platform/byte_buffer.hpp"
#include "tool_run.hpp"

// The golden files of the project: the expected exit codes and standard output.
namespace live {

std::filesystem::path golden_dir();

// The expected standard output of the golden case `golden_name`, byte for byte.
platform::ByteBuffer golden_stdout(std::string_view golden_name, Where where = Where::current());

// The expected exit code of the golden case `golden_name`.
std::int32_t golden_exitcode(std::string_view golden_name, Where where = Where::current());

// The two readers for the golden files in `dir`.
platform::ByteBuffer read_golden_stdout(const std::filesystem::path& dir,
                                        std::string_view golden_name,
                                        Where where = Where::current());
std::int32_t read_golden_exitcode(const std::filesystem::path& dir, std::string_view golden_name,
                                  Where where = Where::current());

// Compares the tool's exit code with the golden one: "exit code mismatch for <golden name>".
void check_golden_exit_code(const RunOutcome& outcome, std::string_view golden_name,
                            Where where = Where::current());

}  // namespace live
