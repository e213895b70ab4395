/*
 * Runs a build of the suite as a child process in a fresh scratch directory, collects what it left
 * behind, and parses the suite's listings and reports for the tests that use it. run_suite turns a
 * SuiteRequest into a platform::Command: the temporary-directory variable, FAKE_KIV_LOG and the
 * working directory all point into the scratch directory, and tool_path chooses KIV_BINARY. After
 * the run it reads stdout, stderr, the log, the JUnit file and the temporary directory's entries
 * into a SuiteRun, and kills any process the log names that still runs. known_cases and
 * suite_cases each run fake_kiv or the suite once and cache the result, so suite_case lookups
 * share one list. A global gtest environment clears the variables these runs set before any test
 * starts, and the per-platform helpers hide how processes are ended, links made and reports read
 * on Windows and POSIX.
 */
#include "suite_run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// GetTempPathW, which the platform layer asks, reads TMP first.

void end_process(long pid) {
  // Only PROCESS_TERMINATE is asked for; when the process is gone or cannot be opened, nothing
  // happens.
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process != nullptr) {
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
}

// The handle is opened with SYNCHRONIZE only, so that it can be waited on. A zero-timeout wait
// times out exactly while the process has not ended, and a process that cannot be opened counts as
// not running.
bool process_runs(long pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return false;
  }
  bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return runs;
}

// Set per run by run_suite; the POSIX branch uses TMPDIR instead.
constexpr const char* temp_dir_variable = "TMP";

// An empty value removes the variable from the process's environment as well.
void unset_env(const char* name) {
  ::_putenv_s(name, "");
}

// A copy stands in for a link, which Windows makes for administrators only.
void place_fake(const fs::path& at) {
  // The copy goes under the new name, so the path the suite is given names a runnable fake_kiv.
  fs::copy_file(fault_paths::fake_kiv, at);
}

// The suite writes its report in text mode, which ends every line in CRLF.
std::string report_text(std::string_view bytes) {
  // Only the carriage return of each CRLF pair is dropped. At '\r' the rest starts with "\r\n" and
  // the byte is skipped; at '\n' it does not, and the byte is kept. So "a\r\nb" becomes "a\nb",
  // and a lone '\r' survives.
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (!bytes.substr(at).starts_with("\r\n")) {
      text += bytes[at];
    }
  }
  return text;
}
#else
constexpr const char* temp_dir_variable = "TMPDIR";

void end_process(long pid) {
  // Ids of 0 or less are refused, because kill with such an id signals a process group rather than
  // one process.
  if (pid > 0) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

// A zombie has ended; only its parent has not looked yet.
bool process_runs(long pid) {
  // Signal 0 only checks that the process exists and may be signalled; it sends nothing.
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
    return false;
  }
  // The state letter follows the last ") ", because the command name in parentheses may itself
  // hold ") ". For example, "123 (a) b) Z ..." yields Z. When /proc cannot be read, the text is
  // empty, rfind finds nothing and the process counts as running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto state = text.rfind(") ");
  return state == std::string::npos || text.compare(state + 2, 1, "Z") != 0;
}

void unset_env(const char* name) {
  ::unsetenv(name);
}

void place_fake(const fs::path& at) {
  fs::create_symlink(fault_paths::fake_kiv, at);
}

// POSIX reports have no CRLF to undo, so the bytes are kept as they are.
std::string report_text(std::string_view bytes) {
  return std::string(bytes);
}
#endif

// The suite passes its whole environment on to the tool, so what the caller of the tests has
// set must not reach it: every test decides these itself.
class CleanEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test, so every run_suite call starts from an environment without
  // these three variables. run_suite then sets those a request asks for.
  void SetUp() override {
    for (const char* name : {"KIV_BINARY", "FAKE_KIV_FAULT", "FAKE_KIV_LOG"}) {
      unset_env(name);
    }
  }
};

// The namespace-scope initializer registers the environment with gtest before main runs, and gtest
// takes ownership of the pointer.
[[maybe_unused]] ::testing::Environment* const clean_environment =
    ::testing::AddGlobalTestEnvironment(new CleanEnvironment);

std::string read_text(const fs::path& path) {
  // Binary mode keeps the bytes as written. A file that cannot be opened yields the empty string,
  // so an unwritten log or JUnit report reads as empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    entries.push_back(entry.path().filename().string());
  }
  // An error goes into the list as one readable entry instead of being thrown, so a test comparing
  // left_behind with an empty list fails and shows why.
  if (error) {
    entries.push_back("(cannot list: " + error.message() + ")");
  }
  return entries;
}

// A file that exists but cannot be executed, in the scratch directory.
fs::path unrunnable_in(const fs::path& scratch) {
#ifdef _WIN32
  // A text file given the .exe name cannot be started as a program.
  const fs::path file = scratch / "not-a-program.exe";
  std::ofstream(file, std::ios::binary) << "this is text, not a program\r\n";
#else
  const fs::path file = scratch / "crlf-script";
  // The shebang line ends in '\r', so the interpreter it names does not exist even though the file
  // is executable.
  std::ofstream(file, std::ios::binary) << "#!/bin/sh\r\necho hello\r\n";
  // owner_all includes the execute bit, so starting the file fails because of its contents, not
  // its permissions.
  fs::permissions(file, fs::perms::owner_all);
#endif
  return file;
}

// fake_kiv under its own name in `dir`, below the scratch directory.
fs::path fake_in(const fs::path& dir) {
  // Keeps fake_kiv's file name. create_directories makes every missing level, such as both
  // directories of "dir with blank\x" on Windows.
  const fs::path fake = dir / fs::path(fault_paths::fake_kiv).filename();
  fs::create_directories(dir);
  place_fake(fake);
  return fake;
}

// Returns the value for KIV_BINARY, or nullopt to leave it unset. The spaced, quoted, relative and
// unrunnable choices create their files under `scratch`.
std::optional<std::string> tool_path(Tool tool, const fs::path& scratch) {
  switch (tool) {
    case Tool::fake:
      return fault_paths::fake_kiv;
    case Tool::bundled:
      return std::nullopt;
    case Tool::empty:
      return "";
    case Tool::missing:
      return (scratch / "no-such-kiv").string();
    case Tool::spaced:
      // The backslash is a separator on Windows only. There the fake sits two directories deep;
      // elsewhere it sits in one directory whose name holds a backslash.
      return fake_in(scratch / "dir with blank\\x").string();
    case Tool::quoted:
      return fake_in(scratch / "say \"hi\"\tnow").string();
    case Tool::relative:
      // This gives "tools/" plus fake_kiv's file name, which resolves because run_suite makes
      // scratch the suite's working directory.
      return fake_in(scratch / "tools").lexically_relative(scratch).string();
    case Tool::not_utf8:
      // The byte is appended to fake_kiv's own path, and nothing is created here.
      return std::string(fault_paths::fake_kiv) + "\xFF";
    case Tool::unrunnable:
      return unrunnable_in(scratch).string();
  }
  // Reached only for a value outside the enumerators; KIV_BINARY then stays unset.
  return std::nullopt;
}

// relative gives "tmp", which resolves to the directory run_suite created because the working
// directory is scratch. missing names a directory that is never created. plain and not_utf8 pass
// temp_dir, whose name already holds the non-UTF-8 byte in the not_utf8 case.
std::string temp_dir_value(TempDirName name, const fs::path& scratch, const fs::path& temp_dir) {
  switch (name) {
    case TempDirName::relative:
      return "tmp";
    case TempDirName::missing:
      return (scratch / "no-such-dir").string();
    case TempDirName::plain:
    case TempDirName::not_utf8:
      break;
  }
  return temp_dir.string();
}

// What `command` writes on standard output, without carriage returns; empty when it fails.
std::string output_of(const platform::Command& command) {
  platform::ProcessOutput output;
  auto error = platform::run_captured(command, output);
  // These EXPECTs do not stop the caller. A failed or non-zero run still returns whatever stdout
  // held, and the caller's parse then finds nothing.
  EXPECT_FALSE(error) << "cannot run " << command.program() << ": " << error.message();
  EXPECT_EQ(output.status.code.value_or(-1), 0) << command.program() << " failed:\n"
                                                << output.stderr_bytes.view();
  std::string text(output.stdout_bytes.view());
  // Removing every '\r' lets the parsers below split lines on '\n' alone on every platform.
  std::erase(text, '\r');
  return text;
}

bool all_digits(std::string_view text) {
  // The empty text is not a number, so "a.cpp::5" and "a.cpp:3:" both fail is_location_in.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

SuiteRun run_suite(const SuiteRequest& request) {
  platform::TempDir scratch;
  // On failure the default SuiteRun is returned: status -1 and every text empty.
  if (auto error = platform::TempDir::create("fault-table-", scratch)) {
    ADD_FAILURE() << "cannot create a scratch directory: " << error.message();
    return {};
  }
  // For TempDirName::not_utf8 the directory itself carries the byte, so the suite is handed that
  // name.
  const fs::path temp_dir =
      scratch.path() / (request.temp_dir == TempDirName::not_utf8 ? "tmp\xFF" : "tmp");
  const fs::path log = scratch.path() / "fake_kiv.log";
  const fs::path junit = scratch.path() / "report.xml";
  // The directory is created fresh before the run, so anything in it afterwards is what the suite
  // or its tools left there.
  fs::create_directory(temp_dir);

  platform::Command command(request.suite);
  for (const auto& arg : request.args) {
    command.arg(arg);
  }
  // The report path is absolute inside scratch, so it does not depend on the suite's working
  // directory.
  if (request.junit) {
    command.arg("--junit").arg(junit.string());
  }
  command.current_dir(scratch.path())
      .env(temp_dir_variable, temp_dir_value(request.temp_dir, scratch.path(), temp_dir))
      .env("FAKE_KIV_LOG", log.string());
  if (!request.fault.empty()) {
    command.env("FAKE_KIV_FAULT", request.fault);
  }
  if (auto tool = tool_path(request.tool, scratch.path())) {
    command.env("KIV_BINARY", *tool);
  }

  platform::ProcessOutput output;
  // The clock spans only the child's run, not the settle wait below.
  auto started = std::chrono::steady_clock::now();
  auto error = platform::run_captured(command, output);
  SuiteRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_FALSE(error) << "cannot run " << request.suite << ": " << error.message();
  // The wait comes before the log and the temporary directory are read, so a process the suite
  // left behind has time to write there again.
  std::this_thread::sleep_for(request.settle);
  run.status = output.status.code.value_or(-1);
  run.out = report_text(output.stdout_bytes.view());
  run.err = report_text(output.stderr_bytes.view());
  run.log = read_text(log);
  run.junit = read_text(junit);
  run.left_behind = entries_of(temp_dir);
  std::istringstream lines(run.log);
  // Each "left: PID" line names a process that fake_kiv left running. The text after the six
  // characters of "left: " is parsed as a number, and std::stol throws if it is not one.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("left: ")) {
      run.leftovers.push_back(std::stol(line.substr(6)));
      // Only processes still running are counted and killed; one already gone is only added to
      // leftovers.
      if (process_runs(run.leftovers.back())) {
        ++run.leftovers_alive;
        end_process(run.leftovers.back());  // so a failing test leaves nothing running either
      }
    }
  }
  return run;
}

// For "case_a" this gives --exact case_a --test-threads 1: the whole name only, one case at a
// time.
std::vector<std::string> one_case_args(std::string_view case_name) {
  return {"--exact", std::string(case_name), "--test-threads", "1"};
}

namespace {

// The terse listing has one "NAME: test" line per case. Lines without that ending are skipped, and
// the name is whatever precedes it.
std::vector<std::string> listed_cases() {
  std::vector<std::string> names;
  std::istringstream lines(output_of(
      platform::Command(fault_paths::live_suite).arg("--list").arg("--format").arg("terse")));
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view tail = ": test";
    if (line.ends_with(tail)) {
      names.push_back(line.substr(0, line.size() - tail.size()));
    }
  }
  return names;
}

}  // namespace

const std::vector<SuiteCase>& known_cases() {
  // Built once, on first call, from fake_kiv's --cases output: one case per line, with four
  // tab-separated fields in SuiteCase's order. Lines with any other field count are dropped.
  static const std::vector<SuiteCase> cases = [] {
    std::vector<SuiteCase> known;
    std::istringstream lines(output_of(platform::Command(fault_paths::fake_kiv).arg("--cases")));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) {
        fields.push_back(field);
      }
      if (fields.size() == 4) {
        known.push_back({fields[0], fields[1], fields[2], fields[3]});
      }
    }
    return known;
  }();
  return cases;
}

const std::vector<SuiteCase>& suite_cases() {
  // Built once, in the order the suite lists its cases, so parameterised tests over it follow the
  // suite's registry.
  static const std::vector<SuiteCase> cases = [] {
    std::vector<SuiteCase> listed;
    for (auto& name : listed_cases()) {
      auto found = std::find_if(known_cases().begin(), known_cases().end(),
                                [&](const SuiteCase& known) { return known.name == name; });
      // A case that fake_kiv does not know fails every test it is in, named.
      SuiteCase unknown;
      unknown.name = std::move(name);
      // name is matched before it is moved into the placeholder, whose other fields stay empty.
      listed.push_back(found != known_cases().end() ? *found : std::move(unknown));
    }
    return listed;
  }();
  return cases;
}

// gtest uses this to show a parameter by its name instead of its bytes.
void PrintTo(const SuiteCase& known, std::ostream* out) {
  *out << known.name;
}

const SuiteCase& suite_case(std::string_view name) {
  const auto& cases = suite_cases();
  auto found = std::find_if(cases.begin(), cases.end(),
                            [name](const SuiteCase& known) { return known.name == name; });
  // An unknown name is a mistake in the calling test, so it is reported by exception rather than
  // answered with a placeholder.
  if (found == cases.end()) {
    throw std::invalid_argument("no suite case named " + std::string(name));
  }
  return *found;
}

std::optional<ReportedFailure> reported_failure(std::string_view report,
                                                std::string_view case_name) {
  const std::string header = "---- " + std::string(case_name) + " stdout ----\n";
  // What the case wrote while it ran comes first; the failure starts on a line of its own.
  const std::string_view failure_start = "\ncheck failed at ";
  // The pretty report closes the block with a blank line, then lists the failed cases.
  const std::string footer = "\n\n\nfailures:\n    " + std::string(case_name) + "\n";
  // The block starts at the case's header, and the footer is searched from the end of the report.
  // The footer matches only when this case heads the closing list, as in a run of that case alone.
  auto block = report.find(header);
  auto end = report.rfind(footer);
  if (block == std::string_view::npos || end == std::string_view::npos || end < block) {
    return std::nullopt;
  }
  // Searching from the header's own final '\n' lets "\ncheck failed at " match directly after the
  // header when the case wrote nothing.
  auto start = report.find(failure_start, block + header.size() - 1);
  if (start == std::string_view::npos || start > end) {
    return std::nullopt;
  }
  start += failure_start.size();
  // The location runs up to the first ":\n"; for "check failed at a.cpp:3:7:\n" it is "a.cpp:3:7".
  auto location_end = report.find(":\n", start);
  if (location_end == std::string_view::npos || location_end > end) {
    return std::nullopt;
  }
  // The block ends with the line that reruns the case.
  auto rerun = report.rfind("\nrerun: ", end);
  // rfind from the footer finds the last rerun line of the block, and that line must come after
  // the location.
  if (rerun == std::string_view::npos || rerun < location_end) {
    return std::nullopt;
  }
  // The message lies between the location line and the '\n' before "rerun: ", without that last
  // '\n'. The rerun field stops at the '\n' where the footer starts, so it has no newline either.
  return ReportedFailure{std::string(report.substr(start, location_end - start)),
                         std::string(report.substr(location_end + 2, rerun - location_end - 2)),
                         std::string(report.substr(rerun + 1, end - rerun - 1))};
}

bool is_location_in(std::string_view location, std::string_view source) {
  // The source must be followed directly by ':', so "a.cpp" does not match "a.cppx:1:2".
  if (!location.starts_with(source) || location.substr(source.size(), 1) != ":") {
    return false;
  }
  auto line_and_column = location.substr(source.size() + 1);
  // Splits at the first colon after the source. "12:5" passes; "12" and "12:5:3" do not, since
  // both parts must be digits only.
  auto colon = line_and_column.find(':');
  return colon != std::string_view::npos && all_digits(line_and_column.substr(0, colon)) &&
         all_digits(line_and_column.substr(colon + 1));
}

std::string with_root(std::string_view text, std::string_view root) {
  std::string result(text);
  const std::string_view placeholder = "{root}";
  // Searching again past the inserted root means a root that itself holds "{root}" is not expanded
  // again; "{root}/a" with root "/r" becomes "/r/a".
  for (auto at = result.find(placeholder); at != std::string::npos;
       at = result.find(placeholder, at + root.size())) {
    result.replace(at, placeholder.size(), root);
  }
  return result;
}

}  // namespace faults
