#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "platform/text.hpp"

// One run of the tool: its command, the run to its end and what it wrote.
namespace live {

using Where = std::source_location;

// The command as a shell line, with its environment additions and working directory.
std::string describe_command(const platform::Command& command);

// `KIV_BINARY` when it is set to Unicode text, else the bundled tool built with the suite.
std::string tool_binary();

// `kiv live` with HOME, USERPROFILE and QOR_HOME pointing into the home at `home`.
platform::Command tool_command(const std::filesystem::path& home);

using RunOutcome = platform::ProcessOutput;

// Runs the tool to its end; a tool that cannot be started fails the case with `run_message`.
RunOutcome run_tool(platform::Command command, std::string_view run_message,
                    Where where = Where::current());

// The exit code, or -1 when the tool was ended by a signal.
std::int32_t exit_code(const RunOutcome& outcome) noexcept;

platform::DecodedText stdout_text(const RunOutcome& outcome);
platform::DecodedText stderr_text(const RunOutcome& outcome);

// Fails with `message_before_text` followed by the whole `text` when `phrase` is not in it.
void require_phrase(std::string_view text, std::string_view phrase,
                    std::string_view message_before_text, Where where = Where::current());

}  // namespace live
