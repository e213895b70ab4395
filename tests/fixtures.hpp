#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/byte_buffer.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"

// What every case builds on: its sandbox home, the tool run inside it and the golden files.
namespace live {

using Where = std::source_location;

// The fresh temporary directory that one case hands the tool as its home; removed with
// everything in it when the case ends, however it ends. When the case ends on a failure, what
// the home held goes into the case's output first, to help read the failure.
class SandboxHome {
 public:
  explicit SandboxHome(platform::TempDir dir) noexcept;
  SandboxHome(SandboxHome&&) noexcept = default;
  SandboxHome& operator=(SandboxHome&&) = delete;
  ~SandboxHome();

  const std::filesystem::path& path() const noexcept { return dir_.path(); }

 private:
  platform::TempDir dir_;
  int exceptions_at_start_;
};

// The listing of a directory tree with the sizes of its files, at most `limit` entries.
std::string describe_tree(const std::filesystem::path& root, std::size_t limit);

// The command as a shell line, with its environment additions and working directory.
std::string describe_command(const platform::Command& command);

// Creates the home with its host settings file `.varnel/settings.json`.
SandboxHome setup_home(Where where = Where::current());

// The settings document for a tool at `tool_path`, exactly as the tool reads it.
std::string settings_document(std::string_view tool_path);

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

// Creates a directory with its missing parents; a failure ends the case with its error.
void create_directory_tree(const std::filesystem::path& path, Where where = Where::current());

// Writes a whole file; a failure ends the case with its error.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                      Where where = Where::current());

// The project directory "repo" of the home, created empty.
std::filesystem::path create_project_dir(const SandboxHome& home, Where where = Where::current());

std::filesystem::path project_dir(const SandboxHome& home);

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
