// A stand-in for kiv that the fault table runs the suite against. It answers each command line
// of the suite's cases as a good kiv does, or misbehaves in the one way that FAKE_KIV_FAULT names.
// Before it answers it checks the sandbox the suite laid around it, so that a suite which
// prepares its cases wrongly cannot pass against it: it then exits with status 86.
// FAKE_KIV_LOG, when set, names a file that gets one line per run, for the tests to read.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_kiv_leftovers.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int fixture_failure_status = 86;
constexpr int unknown_fault_status = 87;

// Misbehaviours. Each one changes the answer of the commands where it has a meaning; the others
// answer as usual.
enum class Fault {
  none,
  exit_code,             // exits with 3
  crash_segv,            // killed by SIGSEGV before it writes anything; on Windows, ends as an
                         // access violation ends a process
  crash_abort,           // killed by SIGABRT before it writes anything; on Windows, ends as
                         // abort() in the Microsoft runtime ends a process
  wrong_stream,          // the message goes to the other stream
  also_stdout,           // the message goes to both streams
  lower_case,            // messages in lower case
  no_output,             // writes nothing at all
  swapped_dash,          // NO-CONTEXT and NO_CONTEXT swap their separators
  blank_after_colon,     // "CODE: subject"
  no_colon,              // "CODE subject"
  utf8_around,           // invalid UTF-8 right before and after the phrase
  utf8_inside,           // one byte of the phrase replaced by invalid UTF-8
  crlf_stdout,           // stdout lines end in CRLF; an empty stdout becomes one empty line
  stderr_flood,          // 8 MiB on stderr before the message
  stdout_flood,          // 8 MiB on stdout before the output
  reads_stdin,           // reads standard input to its end before it answers
  nonzero_with_reason,   // exits with 1 and a reason on stderr, the output unchanged
  context_in_qor_root,   // context-save writes QOR_HOME/testid.md
  context_in_kiv_home,   // context-save writes HOME/.kiv/psyches/tracked/testid.md
  context_as_directory,  // context-save makes a directory named testid.md
  context_not_utf8,      // the saved context is not UTF-8
  context_without_summary,
  log_before_json,   // a log line before the document
  second_document,   // a second document after the first
  padded_json,       // blank lines and Unicode blanks around the document
  top_level_array,   // the document wrapped in an array
  kind_prompt_new,   // "prompt_new" for "prompt-new"
  options_object,    // options as an object
  four_options,      // one option more
  options_reversed,  // starters reversed; agents oldest first
  options_file_order,
  options_tail_swapped,  // the second and third agent swapped
  last_label_changed,    // the third agent under another name
  id_capitalized,
  id_number,
  description_full_stop,  // "... ago."
  description_upper_ago,  // "... AGO"
  description_null,
  description_number,
  description_absent,
  error_null,
  error_false,
  error_number,
  error_absent,
  error_empty,
  unknown_unnamed,   // the unknown subcommand is not named
  unknown_no_usage,  // "unknown subcommand" without the usage text
  unknown_reworded,  // "unknown subcommand" with the usage text
  // Hostile to the machine rather than wrong in its answer:
  leaves_output_holder,  // answers well, leaving a child that holds its stdout and stderr open
  leaves_daemon,         // answers well, leaving a daemon that keeps writing into HOME
  hangs_after_daemon,    // leaves a daemon, writes a line of progress and never ends
  deep_tree,             // answers well after making a tree 2000 directories deep in HOME
  deep_json,             // the resolve error is an array nested 300000 deep
  huge_number,           // the resolve error is 1e400, beyond any double
  json_bom,              // a UTF-8 byte-order mark before the document
  context_fifo,          // context-save makes a FIFO where the context file goes
  context_device,        // context-save links the context file to /dev/zero
  // What a failure report must show well:
  panics,                 // a panic message on stderr and exit code 134, as an abort leaves it
  control_bytes,          // stderr is terminal control bytes around a broken message, and a
                          // file in HOME has a name that forges a listing line
  flood_without_message,  // 8 MiB on stderr, and no message
  hangs_with_progress,    // a line on each stream, then it never ends
};

struct FaultName {
  std::string_view name;
  Fault fault;
};

constexpr FaultName fault_names[] = {
    {"none", Fault::none},
    {"exit_code", Fault::exit_code},
    {"crash_segv", Fault::crash_segv},
    {"crash_abort", Fault::crash_abort},
    {"wrong_stream", Fault::wrong_stream},
    {"also_stdout", Fault::also_stdout},
    {"lower_case", Fault::lower_case},
    {"no_output", Fault::no_output},
    {"swapped_dash", Fault::swapped_dash},
    {"blank_after_colon", Fault::blank_after_colon},
    {"no_colon", Fault::no_colon},
    {"utf8_around", Fault::utf8_around},
    {"utf8_inside", Fault::utf8_inside},
    {"crlf_stdout", Fault::crlf_stdout},
    {"stderr_flood", Fault::stderr_flood},
    {"stdout_flood", Fault::stdout_flood},
    {"reads_stdin", Fault::reads_stdin},
    {"nonzero_with_reason", Fault::nonzero_with_reason},
    {"context_in_qor_root", Fault::context_in_qor_root},
    {"context_in_kiv_home", Fault::context_in_kiv_home},
    {"context_as_directory", Fault::context_as_directory},
    {"context_not_utf8", Fault::context_not_utf8},
    {"context_without_summary", Fault::context_without_summary},
    {"log_before_json", Fault::log_before_json},
    {"second_document", Fault::second_document},
    {"padded_json", Fault::padded_json},
    {"top_level_array", Fault::top_level_array},
    {"kind_prompt_new", Fault::kind_prompt_new},
    {"options_object", Fault::options_object},
    {"four_options", Fault::four_options},
    {"options_reversed", Fault::options_reversed},
    {"options_file_order", Fault::options_file_order},
    {"options_tail_swapped", Fault::options_tail_swapped},
    {"last_label_changed", Fault::last_label_changed},
    {"id_capitalized", Fault::id_capitalized},
    {"id_number", Fault::id_number},
    {"description_full_stop", Fault::description_full_stop},
    {"description_upper_ago", Fault::description_upper_ago},
    {"description_null", Fault::description_null},
    {"description_number", Fault::description_number},
    {"description_absent", Fault::description_absent},
    {"error_null", Fault::error_null},
    {"error_false", Fault::error_false},
    {"error_number", Fault::error_number},
    {"error_absent", Fault::error_absent},
    {"error_empty", Fault::error_empty},
    {"unknown_unnamed", Fault::unknown_unnamed},
    {"unknown_no_usage", Fault::unknown_no_usage},
    {"unknown_reworded", Fault::unknown_reworded},
    {"leaves_output_holder", Fault::leaves_output_holder},
    {"leaves_daemon", Fault::leaves_daemon},
    {"hangs_after_daemon", Fault::hangs_after_daemon},
    {"deep_tree", Fault::deep_tree},
    {"deep_json", Fault::deep_json},
    {"huge_number", Fault::huge_number},
    {"json_bom", Fault::json_bom},
    {"context_fifo", Fault::context_fifo},
    {"context_device", Fault::context_device},
    {"panics", Fault::panics},
    {"control_bytes", Fault::control_bytes},
    {"flood_without_message", Fault::flood_without_message},
    {"hangs_with_progress", Fault::hangs_with_progress},
};

// The command lines of the suite's cases; anything else is a fixture failure.
enum class Verb {
  list,
  list_psyches,
  unknown,
  pulse_wait,
  psyche_download,
  clear_psyche,
  context_save,
  fork_missing,
  fork_invalid,
  pick_spec,
  resolve,
};

// The suite's cases as fake_kiv knows them, one row each in the order of the suite's registry:
// the file its checks stand in, the command line it runs, the verb that answers it, and the
// message with which the case fails when the tool cannot be started. `fake_kiv --cases` prints
// the rows for the tests, one a line, the fields but the verb separated by tabs.
struct KnownCase {
  std::string_view name;
  std::string_view source;
  std::string_view line;
  Verb verb;
  std::string_view run_message;
};

constexpr std::string_view live_cases = "tests/live_cases.cpp";
constexpr std::string_view agent_cases = "tests/agent_cases.cpp";

constexpr KnownCase known_cases[] = {
    {"fork_invalid_src_id_rejected", live_cases, "live fork ../etc/passwd safe-new",
     Verb::fork_invalid, "fork"},
    {"fork_no_context_exits_1", live_cases, "live fork ghost-src ghost-new", Verb::fork_missing,
     "fork"},
    {"golden_clear_psyche_none", live_cases, "live clear-psyche testid", Verb::clear_psyche,
     "failed to run live.sh clear-psyche testid"},
    {"golden_context_save", live_cases, "live context-save testid inline-summary",
     Verb::context_save, "context-save failed"},
    {"golden_list_empty", live_cases, "live list", Verb::list, "failed to run live.sh list"},
    {"golden_list_psyches_empty", live_cases, "live list-psyches", Verb::list_psyches,
     "failed to run live.sh list-psyches"},
    {"golden_psyche_download_exists", live_cases, "live psyche-download testid",
     Verb::psyche_download, "psyche-download failed"},
    {"golden_psyche_download_none", live_cases, "live psyche-download testid",
     Verb::psyche_download, "failed to run live.sh psyche-download testid"},
    {"golden_pulse_wait_too_short", live_cases, "live pulse-wait 10", Verb::pulse_wait,
     "failed to run live.sh pulse-wait 10"},
    {"golden_unknown_cmd", live_cases, "live foobar", Verb::unknown,
     "failed to run kiv live foobar"},
    {"pick_spec_one_offline_agent_emits_auto", agent_cases, "live pick-spec", Verb::pick_spec,
     "pick-spec failed"},
    {"pick_spec_resolve_invalid_id_returns_error", agent_cases,
     "live pick-spec --resolve ../etc/passwd", Verb::resolve, "pick-spec --resolve failed"},
    {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", agent_cases, "live pick-spec",
     Verb::pick_spec, "pick-spec failed"},
    {"pick_spec_zero_agents_emits_prompt_new", agent_cases, "live pick-spec", Verb::pick_spec,
     "pick-spec failed"},
};

bool runs_in_project(Verb verb) {
  return verb == Verb::fork_missing || verb == Verb::fork_invalid || verb == Verb::pick_spec ||
         verb == Verb::resolve;
}

constexpr std::string_view one_agent_registry =
    R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})";
constexpr std::size_t three_agent_registry_size = 203;
constexpr std::string_view test_context = "test context";
constexpr std::size_t flood_bytes = 8 * 1024 * 1024;
constexpr std::string_view panic_message = "panic: index out of range at store.cpp:42\n";
// Clear screen, a window title, a bell, a NUL inside the phrase, a carriage return, a backspace,
// a right-to-left override and a byte that is not UTF-8.
constexpr char control_bytes[] = "\x1B[2J\x1B]0;title\x07No live\0agents.\r\x08\xE2\x80\xAE\xFF\n";
constexpr std::string_view control_message(control_bytes, sizeof control_bytes - 1);
// A file name that would read as two lines of the listing, or on Windows, which allows no
// control characters in names, one that turns the rest of its line around.
#ifdef _WIN32
constexpr std::string_view forging_name = "evil\xE2\x80\xAEtxt.exe";
#else
constexpr std::string_view forging_name = "evil\n  forged.json (1 bytes)";
#endif
constexpr std::string_view usage =
    "Usage: kiv live <COMMAND>\n"
    "\n"
    "Commands: list, list-psyches, pulse-wait, psyche-download, clear-psyche, context-save, fork, "
    "pick-spec\n";

class FixtureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fixture_failed(const std::string& what) {
  throw FixtureError(what);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::string shown(const std::optional<std::string>& value) {
  return value ? "'" + *value + "'" : "(unset)";
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void append_log(std::string_view line) {
  if (auto log = env("FAKE_KIV_LOG")) {
    std::ofstream out(*log, std::ios::binary | std::ios::app);
    out << line << '\n';
  }
}

// ---- What the operating system decides ----

enum class Stream { out, err };

enum class StdinState { at_end, holds_data, stays_open, not_open };

#ifdef _WIN32

// The platform layer names a temporary directory by its prefix and 16 hex digits, takes the
// directory from GetTempPathW, which reads TMP and then TEMP, and joins with a backslash.
constexpr std::string_view home_name_pattern = "live-home-XXXXXXXXXXXXXXXX";
constexpr const char* temp_dir_variables[] = {"TMP", "TEMP"};
// GetTempPathW falls back on USERPROFILE, which the suite changes for the tool.
constexpr const char* fallback_temp_dir = "";
constexpr std::string_view qor_suffix = "\\.qor";

void write_all(Stream stream, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD count = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(handle, bytes.data(), size, &count, nullptr)) {
      return;
    }
    bytes.remove_prefix(count);
  }
}

// A pipe has no poll: its end shows once the writer closed it and nothing is left in it.
StdinState stdin_state(std::chrono::milliseconds patience) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const DWORD type =
      input == nullptr || input == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : ::GetFileType(input);
  if (type == FILE_TYPE_PIPE) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
        return ::GetLastError() == ERROR_BROKEN_PIPE ? StdinState::at_end : StdinState::not_open;
      }
      if (available > 0) {
        return StdinState::holds_data;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return StdinState::stays_open;
      }
      ::Sleep(10);
    }
  }
  if (type == FILE_TYPE_UNKNOWN) {
    return StdinState::not_open;
  }
  // A console waits for its user; a file or the NUL device reads to its end at once.
  DWORD mode = 0;
  if (::GetConsoleMode(input, &mode)) {
    return StdinState::stays_open;
  }
  char byte = 0;
  DWORD count = 0;
  return ::ReadFile(input, &byte, 1, &count, nullptr) && count == 0 ? StdinState::at_end
                                                                    : StdinState::holds_data;
}

std::size_t drain_stdin() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[4096];
  std::size_t total = 0;
  DWORD count = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    total += count;
  }
  return total;
}

// A real crash would start Wine's debugger. The process ends with the status that an access
// violation gives it, or the fast fail with which the Microsoft runtime's abort() ends.
[[noreturn]] void crash(Fault fault) {
  constexpr UINT access_violation = 0xC0000005;
  constexpr UINT fast_fail = 0xC0000409;
  ::ExitProcess(fault == Fault::crash_abort ? fast_fail : access_violation);
}

bool same_name(const fs::path& a, const fs::path& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

#else

// mkdtemp fills six characters.
constexpr std::string_view home_name_pattern = "live-home-XXXXXX";
constexpr const char* temp_dir_variables[] = {"TMPDIR"};
constexpr const char* fallback_temp_dir = "/tmp";
constexpr std::string_view qor_suffix = "/.qor";

void write_all(Stream stream, std::string_view bytes) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

StdinState stdin_state(std::chrono::milliseconds patience) {
  pollfd watch{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&watch, 1, static_cast<int>(patience.count()))) < 0 && errno == EINTR) {
  }
  if (ready == 0) {
    return StdinState::stays_open;
  }
  if ((watch.revents & POLLNVAL) != 0) {
    return StdinState::not_open;
  }
  char byte = 0;
  return ::read(STDIN_FILENO, &byte, 1) == 0 ? StdinState::at_end : StdinState::holds_data;
}

std::size_t drain_stdin() {
  char buffer[4096];
  ssize_t count = 0;
  std::size_t total = 0;
  while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    total += static_cast<std::size_t>(count);
  }
  return total;
}

[[noreturn]] void crash(Fault fault) {
  // A core file would land in the working directory, which may be the suite's own.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (fault == Fault::crash_abort) {
    std::abort();
  }
  std::raise(SIGSEGV);
  std::abort();
}

bool same_name(const fs::path& a, const fs::path& b) {
  return a == b;
}

#endif

std::optional<std::string> configured_temp_dir() {
  for (const char* name : temp_dir_variables) {
    if (auto value = env(name); value && !value->empty()) {
      return value;
    }
  }
  return std::nullopt;
}

// The names along `path`, without the empty one that a trailing separator leaves.
std::vector<fs::path> names_of(const fs::path& path) {
  std::vector<fs::path> names;
  for (const auto& name : path) {
    if (!name.empty()) {
      names.push_back(name);
    }
  }
  return names;
}

// Whether the names of `head` start those of `path`.
bool starts_with_names(const std::vector<fs::path>& path, const std::vector<fs::path>& head) {
  return head.size() <= path.size() &&
         std::equal(head.begin(), head.end(), path.begin(), same_name);
}

bool ends_with_names(const std::vector<fs::path>& path, const std::vector<fs::path>& tail) {
  return tail.size() <= path.size() &&
         std::equal(tail.rbegin(), tail.rend(), path.rbegin(), same_name);
}

// ---- The sandbox checks ----

struct Sandbox {
  fs::path home;
  fs::path qor;
  bool has_context = false;  // psyche-download finds the context the suite laid
  enum class Registry { none, one, three } registry = Registry::none;
  std::chrono::sys_seconds three_agent_instant{};
};

// The suite passes its whole environment on, so KIV_BINARY is the path it was told to run.
std::string tool_path(const char* argv0) {
  return env("KIV_BINARY").value_or(argv0);
}

// The tool path as it stands between the quotes of a JSON string: backslashes as slashes, and
// quotes and control characters, which a POSIX path may hold, escaped.
std::string settings_path_text(std::string_view tool_path) {
  std::string text;
  for (char c : tool_path) {
    if (c == '\\') {
      text += '/';
    } else if (c == '"') {
      text += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      text += escape;
    } else {
      text += c;
    }
  }
  return text;
}

void check_settings(const fs::path& home, std::string_view tool) {
  const std::string slash_form = settings_path_text(tool);
  const std::string expected =
      R"({"env":{"KIV":")" + slash_form + R"(","LIVE":")" + slash_form + R"( live"},"hooks":{}})";
  auto actual = read_bytes(home / ".varnel" / "settings.json");
  if (!actual) {
    fixture_failed("the home has no readable .varnel/settings.json");
  }
  if (*actual != expected) {
    fixture_failed("settings file holds '" + *actual + "', expected '" + expected + "'");
  }
}

std::set<std::string> entries_below(const fs::path& dir) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    entries.insert(entry.path().lexically_relative(dir).generic_string());
  }
  return entries;
}

std::string joined(const std::set<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += (text.empty() ? "" : ", ") + entry;
  }
  return text;
}

void check_home_entries(const Sandbox& sandbox, Verb verb) {
  std::set<std::string> expected{".varnel", ".varnel/settings.json"};
  if (runs_in_project(verb)) {
    expected.insert("repo");
  }
  if (sandbox.registry != Sandbox::Registry::none) {
    expected.insert({"repo/.varnel", "repo/.varnel/LIVE_AGENT_IDS.json"});
  }
  if (sandbox.has_context) {
    expected.insert(
        {".qor", ".qor/psyches", ".qor/psyches/tracked", ".qor/psyches/tracked/testid.md"});
  }
  auto actual = entries_below(sandbox.home);
  if (!sandbox.has_context && actual.contains(".qor")) {
    fixture_failed(".qor exists before the tool ran");
  }
  if (actual != expected) {
    fixture_failed("the home holds [" + joined(actual) + "], expected [" + joined(expected) + "]");
  }
}

// Paths are compared as far as they exist resolved, name by name, as the file system compares
// names: Windows ignores case.
bool is_inside(const fs::path& path, const fs::path& dir) {
  return starts_with_names(names_of(fs::weakly_canonical(path)),
                           names_of(fs::weakly_canonical(dir)));
}

bool is_same_dir(const fs::path& a, const fs::path& b) {
  const auto names = names_of(fs::weakly_canonical(a));
  const auto other = names_of(fs::weakly_canonical(b));
  return names.size() == other.size() && starts_with_names(names, other);
}

void check_working_dir(const fs::path& home, Verb verb) {
  const fs::path cwd = fs::current_path();
  if (runs_in_project(verb)) {
    if (!is_same_dir(cwd, home / "repo")) {
      fixture_failed("working directory " + cwd.string() + " is not " + (home / "repo").string());
    }
  } else if (is_inside(cwd, home)) {
    fixture_failed("working directory " + cwd.string() + " lies in the home");
  }
}

std::chrono::sys_seconds parse_stamp(const std::string& stamp) {
  auto number = [&stamp](std::size_t at, std::size_t count) {
    return std::stoi(stamp.substr(at, count));
  };
  std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                   std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                   std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  return std::chrono::sys_days{date} + std::chrono::hours{number(11, 2)} +
         std::chrono::minutes{number(14, 2)} + std::chrono::seconds{number(17, 2)};
}

// Returns the instant the three stamps were derived from.
std::chrono::sys_seconds check_three_agent_registry(const std::string& registry) {
  using namespace std::chrono;
  static const std::regex shape(
      R"re(\{"version":2,"ids":\[\{"id":"deployah","last_active":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"\},)re"
      R"re(\{"id":"doyle","last_active":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"\},)re"
      R"re(\{"id":"todlando","last_active":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"\}\],)re"
      R"re("last_used":"doyle"\})re");
  std::smatch stamps;
  if (registry.size() != three_agent_registry_size || !std::regex_match(registry, stamps, shape)) {
    fixture_failed("the agent registry is neither the one-agent nor the three-agent document: " +
                   registry);
  }
  const sys_seconds instant = parse_stamp(stamps[2]) + hours(3);
  if (parse_stamp(stamps[1]) != instant - days(5) || parse_stamp(stamps[3]) != instant - days(1)) {
    fixture_failed("the stamps are not 5 days, 3 hours and 1 day before one instant: " + registry);
  }
  const auto now = floor<seconds>(system_clock::now());
  if (instant < now - minutes(5) || instant > now + minutes(5)) {
    fixture_failed("the stamps derive from an instant more than 5 minutes from now: " + registry);
  }
  return instant;
}

void read_registry(Sandbox& sandbox) {
  const fs::path path = sandbox.home / "repo" / ".varnel" / "LIVE_AGENT_IDS.json";
  std::error_code error;
  if (!fs::exists(path, error)) {
    return;
  }
  auto registry = read_bytes(path);
  if (!registry) {
    fixture_failed("the agent registry cannot be read");
  }
  if (*registry == one_agent_registry) {
    sandbox.registry = Sandbox::Registry::one;
    return;
  }
  sandbox.three_agent_instant = check_three_agent_registry(*registry);
  sandbox.registry = Sandbox::Registry::three;
}

void read_context(Sandbox& sandbox) {
  const fs::path path = sandbox.qor / "psyches" / "tracked" / "testid.md";
  std::error_code error;
  if (!fs::exists(path, error)) {
    return;
  }
  auto context = read_bytes(path);
  if (context != test_context) {
    fixture_failed("the context laid for psyche-download is not exactly 'test context'");
  }
  sandbox.has_context = true;
}

Sandbox check_environment() {
  auto home = env("HOME");
  if (!home || home->empty()) {
    fixture_failed("HOME is not set");
  }
  auto profile = env("USERPROFILE");
  if (profile != home) {
    fixture_failed("USERPROFILE " + shown(profile) + " differs from HOME '" + *home + "'");
  }
  auto qor = env("QOR_HOME");
  const std::string expected_qor = *home + std::string(qor_suffix);
  if (qor != expected_qor) {
    fixture_failed("QOR_HOME " + shown(qor) + " is not '" + expected_qor + "'");
  }
  const fs::path home_path(*home);
  // A relative home would name another directory from the project directory of a case.
  if (!home_path.is_absolute()) {
    fixture_failed("HOME '" + *home + "' is not absolute");
  }
  const std::string name = home_path.filename().string();
  if (!name.starts_with("live-home-") || name.size() != home_name_pattern.size()) {
    fixture_failed("HOME '" + *home + "' is not named " + std::string(home_name_pattern));
  }
  const fs::path temp_dir = configured_temp_dir().value_or(fallback_temp_dir);
  std::error_code error;
  // A relative temporary directory was taken from the suite's working directory, which the tool
  // does not know; the home's directory must then end in it.
  bool in_temp_dir = temp_dir.is_absolute()
                         ? fs::equivalent(home_path.parent_path(), temp_dir, error)
                         : ends_with_names(names_of(home_path.parent_path()),
                                           names_of(temp_dir.lexically_normal()));
  if (!fs::is_directory(home_path, error) || !in_temp_dir) {
    fixture_failed("HOME '" + *home + "' is no directory in the temporary directory '" +
                   temp_dir.string() + "'");
  }
  Sandbox sandbox;
  sandbox.home = home_path;
  sandbox.qor = fs::path(*qor);
  return sandbox;
}

void check_stdin_at_end(Fault fault) {
  if (fault == Fault::reads_stdin) {
    if (const std::size_t total = drain_stdin(); total > 0) {
      fixture_failed("standard input held " + std::to_string(total) + " bytes");
    }
    return;
  }
  // Generous, so that only a suite which never closes standard input ends up here.
  constexpr std::chrono::seconds patience(10);
  switch (stdin_state(patience)) {
    case StdinState::at_end:
      return;
    case StdinState::stays_open:
      fixture_failed("standard input stays open with nothing to read");
    case StdinState::not_open:
      fixture_failed("standard input is not open");
    case StdinState::holds_data:
      fixture_failed("standard input is not at its end");
  }
}

Sandbox check_fixtures(Verb verb, Fault fault, const char* argv0) {
  check_stdin_at_end(fault);
  Sandbox sandbox = check_environment();
  check_settings(sandbox.home, tool_path(argv0));
  check_working_dir(sandbox.home, verb);
  if (verb == Verb::pick_spec) {
    read_registry(sandbox);
  }
  if (verb == Verb::psyche_download) {
    read_context(sandbox);
  }
  check_home_entries(sandbox, verb);
  return sandbox;
}

// ---- The answers ----

struct Reply {
  int status = 0;
  std::string out;
  std::string err;
};

// A message of one line around a phrase that the suite looks for.
struct Message {
  std::string before;
  std::string phrase;
  std::string after;
  bool on_stdout;
  bool line_end;
};

Message error_line(std::string before, std::string phrase, std::string after = {}) {
  return {std::move(before), std::move(phrase), std::move(after), false, true};
}

// Text on stderr that brings its own line ends.
Message error_text(std::string before, std::string phrase, std::string after) {
  return {std::move(before), std::move(phrase), std::move(after), false, false};
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "CODE:subject" phrases: the separators inside CODE and the colon after it.
std::string code_phrase(std::string code, std::string_view subject, Fault fault) {
  std::string colon = ":";
  if (fault == Fault::swapped_dash) {
    for (char& c : code) {
      c = c == '-' ? '_' : c == '_' ? '-' : c;
    }
  } else if (fault == Fault::blank_after_colon) {
    colon = ": ";
  } else if (fault == Fault::no_colon) {
    colon = " ";
  }
  return code + colon + std::string(subject);
}

// The first blank of the phrase, else its colon, else its middle byte.
std::string with_invalid_byte(std::string phrase) {
  auto at = phrase.find(' ');
  if (at == std::string::npos) {
    at = phrase.find(':');
  }
  if (at == std::string::npos) {
    at = phrase.size() / 2;
  }
  phrase[at] = '\xFF';
  return phrase;
}

std::string flood() {
  std::string line(63, '.');
  line += '\n';
  std::string text;
  text.reserve(flood_bytes);
  while (text.size() < flood_bytes) {
    text += line;
  }
  return text;
}

Reply deliver(Message message, int status, Fault fault) {
  if (fault == Fault::utf8_around) {
    message.phrase = "\xFF" + message.phrase + "\xC0";
  } else if (fault == Fault::utf8_inside) {
    message.phrase = with_invalid_byte(message.phrase);
  }
  std::string text = message.before + message.phrase + message.after;
  if (fault == Fault::lower_case) {
    text = lower(text);
  }
  const bool on_stdout = message.on_stdout != (fault == Fault::wrong_stream);
  const std::string out_end = fault == Fault::crlf_stdout ? "\r\n" : "\n";
  Reply reply{.status = status, .out = {}, .err = {}};
  if (on_stdout || fault == Fault::also_stdout) {
    reply.out = text + (message.line_end ? out_end : "");
  }
  if (!on_stdout || fault == Fault::also_stdout) {
    reply.err = text + (message.line_end ? "\n" : "");
  }
  return reply;
}

void save_context(const Sandbox& sandbox, Fault fault) {
  const fs::path tracked = sandbox.qor / "psyches" / "tracked";
  std::string context = "# Context of testid\n\ninline-summary\n";
  switch (fault) {
    case Fault::context_in_qor_root:
      write_bytes(sandbox.qor / "testid.md", context);
      return;
    case Fault::context_in_kiv_home:
      write_bytes(sandbox.home / ".kiv" / "psyches" / "tracked" / "testid.md", context);
      return;
    case Fault::context_as_directory:
      fs::create_directories(tracked / "testid.md");
      return;
    case Fault::context_not_utf8:
      context = "# Context of testid\n\n\xC0inline-summary\n";
      break;
    case Fault::context_without_summary:
      context = "# Context of testid\n\n";
      break;
#ifndef _WIN32
    case Fault::context_fifo:
      fs::create_directories(tracked);
      ::mkfifo((tracked / "testid.md").c_str(), 0600);
      return;
    case Fault::context_device:
      fs::create_directories(tracked);
      fs::create_symlink("/dev/zero", tracked / "testid.md");
      return;
#endif
    default:
      break;
  }
  write_bytes(tracked / "testid.md", context);
}

// ---- pick-spec documents, written by hand so that every fault can shape them ----

std::string json_string(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

struct Option {
  std::string label;
  std::string description;
};

std::string description_json(const std::string& description, Fault fault) {
  switch (fault) {
    case Fault::description_full_stop:
      return json_string(description + ".");
    case Fault::description_upper_ago:
      return json_string(description.substr(0, description.size() - 3) + "AGO");
    case Fault::description_null:
      return "null";
    case Fault::description_number:
      return "3";
    default:
      return json_string(description);
  }
}

std::string option_json(const Option& option, Fault fault) {
  std::string json = R"({"label":)" + json_string(option.label);
  if (fault != Fault::description_absent) {
    json += R"(,"description":)" + description_json(option.description, fault);
  }
  return json + "}";
}

std::string options_json(std::vector<Option> options, const Option& extra, Fault fault) {
  if (fault == Fault::options_reversed) {
    std::reverse(options.begin(), options.end());
  } else if (fault == Fault::four_options) {
    options.push_back(extra);
  }
  if (fault == Fault::options_object) {
    return R"({"first":)" + option_json(options.front(), fault) + "}";
  }
  std::string json = "[";
  for (const Option& option : options) {
    json += (json.size() == 1 ? "" : ",") + option_json(option, fault);
  }
  return json + "]";
}

std::string prompt_new_document(Fault fault) {
  const std::vector<Option> starters{
      {"repo-bug-handler", "Reproduces and fixes bugs reported against this repository"},
      {"feature-builder", "Designs and implements new features end to end"},
      {"code-reviewer", "Reviews changes and points out risks before they land"},
  };
  const Option extra{"docs-writer", "Writes and updates the documentation"};
  const std::string kind = fault == Fault::kind_prompt_new ? "prompt_new" : "prompt-new";
  return R"({"kind":)" + json_string(kind) + R"(,"options":)" +
         options_json(starters, extra, fault) + "}";
}

std::string auto_document(Fault fault) {
  const std::string id = fault == Fault::id_number        ? "7"
                         : fault == Fault::id_capitalized ? json_string("Doyle")
                                                          : json_string("doyle");
  return R"({"kind":"auto","id":)" + id + "}";
}

std::string count_of(long long count, std::string_view unit) {
  return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// The age as the bundled kiv words it.
std::string last_active(std::chrono::sys_seconds stamp) {
  const long long age =
      (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - stamp).count();
  constexpr long long minute = 60;
  constexpr long long hour = 60 * minute;
  constexpr long long day = 24 * hour;
  if (age < 0) {
    return "last active just now";
  }
  const std::string phrase = age < minute    ? count_of(age, "second")
                             : age < hour    ? count_of(age / minute, "minute")
                             : age < 2 * day ? count_of(age / hour, "hour")
                                             : count_of(age / day, "day");
  return "last active " + phrase + " ago";
}

std::string pick_document(std::chrono::sys_seconds instant, Fault fault) {
  using namespace std::chrono;
  const Option deployah{"deployah", last_active(instant - days(5))};
  const Option doyle{"doyle", last_active(instant - hours(3))};
  const Option todlando{"todlando", last_active(instant - days(1))};
  std::vector<Option> options{doyle, todlando, deployah};
  if (fault == Fault::options_file_order) {
    options = {deployah, doyle, todlando};
  } else if (fault == Fault::options_tail_swapped) {
    options = {doyle, deployah, todlando};
  } else if (fault == Fault::last_label_changed) {
    options.back().label = "deploy-ah";
  }
  const Option extra{"newcomer", "last active at an unknown time"};
  return R"({"kind":"pick","options":)" + options_json(options, extra, fault) + "}";
}

std::string resolve_document(Fault fault) {
  std::string document = R"({"kind":"resolve")";
  switch (fault) {
    case Fault::error_null:
      return document + R"(,"error":null})";
    case Fault::error_false:
      return document + R"(,"error":false})";
    case Fault::error_number:
      return document + R"(,"error":1})";
    case Fault::error_absent:
      return document + "}";
    case Fault::error_empty:
      return document + R"(,"error":""})";
    case Fault::deep_json: {
      constexpr std::size_t depth = 300000;
      return document + R"(,"error":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    }
    case Fault::huge_number:
      return document + R"(,"error":1e400})";
    default:
      return document + R"(,"error":"invalid agent id: ../etc/passwd"})";
  }
}

Reply print_document(std::string document, Fault fault) {
  if (fault == Fault::top_level_array) {
    document = "[" + document + "]";
  }
  if (fault == Fault::json_bom) {
    document = "\xEF\xBB\xBF" + document;
  }
  Reply reply;
  switch (fault) {
    case Fault::log_before_json:
      reply.out = "LOG pick-spec: reading the agent registry\n" + document + "\n";
      break;
    case Fault::second_document:
      reply.out = document + "\n" + document + "\n";
      break;
    case Fault::padded_json:
      reply.out = " \n\t" + document + "\n\n \t\u3000\u00A0\n";
      break;
    case Fault::crlf_stdout:
      reply.out = document + "\r\n";
      break;
    case Fault::wrong_stream:
      reply.err = document + "\n";
      break;
    default:
      reply.out = document + "\n";
  }
  return reply;
}

Message unknown_message(Fault fault) {
  switch (fault) {
    case Fault::unknown_unnamed:
      return error_text("error: unrecognized subcommand", "", "\n\n" + std::string(usage));
    case Fault::unknown_no_usage:
      return error_line("error: unknown subcommand '", "foobar", "'");
    case Fault::unknown_reworded:
      return error_text("error: unknown subcommand '", "foobar", "'\n\n" + std::string(usage));
    default:
      return error_text("error: unrecognized subcommand '", "foobar", "'\n\n" + std::string(usage));
  }
}

Reply answer(Verb verb, const Sandbox& sandbox, Fault fault) {
  switch (verb) {
    case Verb::list:
      return deliver(error_line("", "No live agents."), 0, fault);
    case Verb::list_psyches:
      return deliver(error_line("", "No psyche agents."), 0, fault);
    case Verb::unknown:
      return deliver(unknown_message(fault), 2, fault);
    case Verb::pulse_wait:
      return deliver(error_line("error: ", "Minimum pulse period is 60 seconds", " (got 10)"), 1,
                     fault);
    case Verb::psyche_download:
      if (sandbox.has_context) {
        // The context goes out as it is stored, without a line end of its own.
        return deliver({"", std::string(test_context), "", true, false}, 0, fault);
      }
      return deliver(error_line("", code_phrase("NO-CONTEXT", "testid", fault)), 1, fault);
    case Verb::clear_psyche:
      return deliver(error_line("", "Nothing to clear for testid."), 0, fault);
    case Verb::context_save:
      save_context(sandbox, fault);
      return deliver(error_line("", "Saved context of testid."), 0, fault);
    case Verb::fork_missing:
      return deliver(error_line("", code_phrase("NO_CONTEXT", "ghost-src", fault)), 1, fault);
    case Verb::fork_invalid:
      return deliver(error_line("", code_phrase("INVALID_SRC", "../etc/passwd", fault)), 1, fault);
    case Verb::pick_spec:
      switch (sandbox.registry) {
        case Sandbox::Registry::none:
          return print_document(prompt_new_document(fault), fault);
        case Sandbox::Registry::one:
          return print_document(auto_document(fault), fault);
        case Sandbox::Registry::three:
          return print_document(pick_document(sandbox.three_agent_instant, fault), fault);
      }
      break;
    case Verb::resolve:
      return print_document(resolve_document(fault), fault);
  }
  return {};
}

// Faults that change the whole run, whatever the command answered.
Reply with_run_faults(Reply reply, Fault fault) {
  switch (fault) {
    case Fault::exit_code:
      reply.status = 3;
      break;
    case Fault::no_output:
      reply.out.clear();
      reply.err.clear();
      break;
    case Fault::crlf_stdout:
      if (reply.out.empty()) {
        reply.out = "\r\n";
      }
      break;
    case Fault::stderr_flood:
      reply.err = flood() + reply.err;
      break;
    case Fault::stdout_flood:
      reply.out = flood() + reply.out;
      break;
    case Fault::nonzero_with_reason:
      reply.status = 1;
      reply.err = "error: agent registry is locked\n" + reply.err;
      break;
    case Fault::panics:
      reply.status = 134;
      reply.err = std::string(panic_message);
      break;
    case Fault::control_bytes:
      reply.err = std::string(control_message);
      break;
    case Fault::flood_without_message:
      reply.err = flood();
      break;
    default:
      break;
  }
  return reply;
}

#ifndef _WIN32
// Directory after directory, each opened from the one before, so no path grows long.
void make_deep_tree(const fs::path& home) {
  constexpr int depth = 2000;
  int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < depth && dir >= 0; ++level) {
    ::mkdirat(dir, "d", 0700);
    int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
  }
  if (dir >= 0) {
    ::close(dir);
  }
}
#endif

// Faults that leave something behind on the machine; each leftover process is logged as
// "left: PID" for the tests to look for.
void misbehave_on_the_machine(Fault fault, [[maybe_unused]] const Sandbox& sandbox) {
  auto leave = [](fake_kiv::Leftover kind) {
    append_log("left: " + std::to_string(fake_kiv::start_leftover(kind)));
  };
  switch (fault) {
    case Fault::leaves_output_holder:
      leave(fake_kiv::Leftover::output_holder);
      break;
    case Fault::leaves_daemon:
      leave(fake_kiv::Leftover::daemon);
      break;
    case Fault::hangs_after_daemon:
      leave(fake_kiv::Leftover::daemon);
      write_all(Stream::err, "progress: loading registry\n");
      std::this_thread::sleep_for(std::chrono::minutes(10));
      break;
    case Fault::hangs_with_progress:
      write_all(Stream::err, "progress: loading registry\n");
      write_all(Stream::out, "partial");
      std::this_thread::sleep_for(std::chrono::minutes(10));
      break;
    case Fault::control_bytes:
      write_bytes(sandbox.home / fs::path(std::u8string(forging_name.begin(), forging_name.end())),
                  "");
      break;
#ifndef _WIN32
    case Fault::deep_tree:
      make_deep_tree(sandbox.home);
      break;
#endif
    default:
      break;
  }
}

std::optional<Fault> fault_from_environment() {
  const std::string name = env("FAKE_KIV_FAULT").value_or("none");
  for (const auto& entry : fault_names) {
    if (entry.name == (name.empty() ? "none" : name)) {
      return entry.fault;
    }
  }
  return std::nullopt;
}

std::optional<Verb> verb_of(const std::string& line) {
  for (const auto& known : known_cases) {
    if (known.line == line) {
      return known.verb;
    }
  }
  return std::nullopt;
}

}  // namespace

void print_known_cases() {
  std::string text;
  for (const auto& known : known_cases) {
    for (std::string_view field : {known.name, known.source, known.line}) {
      text += std::string(field) + "\t";
    }
    text += std::string(known.run_message) + "\n";
  }
  write_all(Stream::out, text);
}

int main(int argc, char** argv) {
  fake_kiv::run_as_leftover_when_asked(argc, argv);
  if (argc == 2 && std::string_view(argv[1]) == "--cases") {
    print_known_cases();
    return 0;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    line += (i == 1 ? "" : " ") + std::string(argv[i]);
  }
  auto fault = fault_from_environment();
  if (!fault) {
    const std::string message = "fake_kiv: unknown fault " + shown(env("FAKE_KIV_FAULT"));
    append_log(message);
    write_all(Stream::err, message + "\n");
    return unknown_fault_status;
  }
  Sandbox sandbox;
  auto verb = verb_of(line);
  try {
    if (!verb) {
      fixture_failed("unexpected command line '" + line + "'");
    }
    sandbox = check_fixtures(*verb, *fault, argv[0]);
  } catch (const std::exception& failure) {
    const std::string message = std::string("fake_kiv: fixture check failed: ") + failure.what();
    append_log(message);
    write_all(Stream::err, message + "\n");
    return fixture_failure_status;
  }
  append_log("ran: " + line);
  if (*fault == Fault::crash_segv || *fault == Fault::crash_abort) {
    crash(*fault);
  }
  misbehave_on_the_machine(*fault, sandbox);
  Reply reply = with_run_faults(answer(*verb, sandbox, *fault), *fault);
  write_all(Stream::out, reply.out);
  write_all(Stream::err, reply.err);
  return reply.status;
}
