#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fault_paths.hpp"

// A suite build run as a child process in a scratch directory of its own, and what it left:
// its report, the log of fake_kiv and the temporary directory that it was given.
namespace faults {

// What the suite is told to run as KIV_BINARY.
enum class Tool {
  fake,      // fake_kiv
  bundled,   // nothing: KIV_BINARY is unset
  empty,     // the empty text
  missing,   // a path where no file is
  spaced,    // fake_kiv reached through "dir with blank\x": on Windows two directories
  quoted,    // fake_kiv reached through a directory whose name holds a quote and a tab (POSIX)
  relative,  // fake_kiv by a path relative to the suite's working directory
  not_utf8,  // fake_kiv's path with a byte that is not UTF-8 after it (POSIX)
  // A file that exists but cannot be executed: a script with CRLF line ends (POSIX), a text
  // file named .exe (Windows)
  unrunnable,
};

// How the suite's temporary directory is named in TMPDIR.
enum class TempDirName {
  plain,     // an absolute path
  relative,  // relative to the suite's working directory
  not_utf8,  // an absolute path with a byte that is not UTF-8 (POSIX)
  missing,   // an absolute path where no directory is
};

struct SuiteRequest {
  const char* suite = fault_paths::live_suite;
  std::vector<std::string> args = {};
  Tool tool = Tool::fake;
  std::string fault = {};  // FAKE_KIV_FAULT; empty: not set
  bool junit = false;      // also write a JUnit report, into SuiteRun::junit
  TempDirName temp_dir = TempDirName::plain;
  // How long to wait after the suite ended before looking at what it left: a process it failed
  // to end would fill the temporary directory again meanwhile.
  std::chrono::milliseconds settle{0};
};

struct SuiteRun {
  int status = -1;  // -1 when the suite did not exit normally
  std::string out;
  std::string err;
  std::string log;    // one line per run of fake_kiv
  std::string junit;  // the JUnit report, when asked for
  // What the suite left in its temporary directory, which was fresh and empty.
  std::vector<std::string> left_behind;
  // The processes that fake_kiv left running ("left: PID" in its log), and how many of them
  // still ran after the suite ended.
  std::vector<long> leftovers;
  std::size_t leftovers_alive = 0;
  double seconds = 0;  // how long the suite ran
};

// Runs the suite with its temporary directory (TMPDIR; TMP on Windows), FAKE_KIV_LOG and its
// working directory in a fresh scratch directory, which is removed afterwards.
SuiteRun run_suite(const SuiteRequest& request);

// The arguments that run the one case `case_name` the way every row runs it.
std::vector<std::string> one_case_args(std::string_view case_name);

// A case of the suite as fake_kiv knows it (`fake_kiv --cases`).
struct SuiteCase {
  std::string name;
  std::string source;        // the file its checks stand in, as failures show it
  std::string command_line;  // its arguments to the tool, as fake_kiv logs them
  std::string run_message;   // how it fails when the tool cannot be started
};

// How a failing test names the case.
void PrintTo(const SuiteCase& known, std::ostream* out);

// The cases that the suite lists (`--list`), in the order of its registry, each as fake_kiv
// knows it; one that fake_kiv does not know has its name alone.
const std::vector<SuiteCase>& suite_cases();
// The cases that fake_kiv knows, in its order.
const std::vector<SuiteCase>& known_cases();
const SuiteCase& suite_case(std::string_view name);

// The failure of a case as a pretty report shows it.
struct ReportedFailure {
  std::string location;  // FILE:LINE:COLUMN
  std::string message;
  std::string rerun;  // the last line: "rerun: " and the command
};

// The failure block of `case_name` in `report`, when there is one.
std::optional<ReportedFailure> reported_failure(std::string_view report,
                                                std::string_view case_name);

// Whether `location` is FILE:LINE:COLUMN in `source`.
bool is_location_in(std::string_view location, std::string_view source);

// `text` with every `{root}` replaced by `root`.
std::string with_root(std::string_view text, std::string_view root);

}  // namespace faults
