// fake_kiv's own checks: each row lays a sandbox by hand the way the suite does, spoils one detail
// and runs fake_kiv once. A check of fake_kiv that could not fail would let a suite that prepares
// its cases wrongly pass the fault table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fault_paths.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::StartsWith;

// Status that rows expect from fake_kiv when one of its sandbox checks refuses the run. It is kept
// apart from 0 and 1, which the rows with a well-laid sandbox expect, so a refusal can never pass
// for an answer of the tool.
constexpr int fixture_failure_status = 86;
// Status expected when FAKE_KIV_FAULT names a fault fake_kiv does not know. It differs from
// fixture_failure_status, so the unknown_fault row cannot be satisfied by an ordinary fixture
// refusal.
constexpr int unknown_fault_status = 87;

// How the suite names and joins what it lays: the platform layer takes the temporary directory
// from TMPDIR, or on Windows from TMP through GetTempPathW, and names a home by its prefix and six
// characters, or on Windows 16 hex digits.
#ifdef _WIN32
constexpr const char* temp_dir_variable = "TMP";
// Last component of the home every row starts from: the prefix and 16 hex digits, so it fits
// home_name_pattern and only the home_misnamed row breaks that fit.
constexpr std::string_view home_name = "live-home-0123456789abcdef";
// One X for each free character of home_name; it appears word for word in the message the
// home_misnamed row expects.
constexpr std::string_view home_name_pattern = "live-home-XXXXXXXXXXXXXXXX";
// Joins paths inside expected messages as fs::path::string() prints them on this platform, so a
// message built with it matches the text fake_kiv reports.
const std::string separator = "\\";
#else
// The environment variable the platform layer reads the temporary directory from; the
// home_outside_temp_dir row points it elsewhere while the home stays put.
constexpr const char* temp_dir_variable = "TMPDIR";
constexpr std::string_view home_name = "live-home-abc123";
constexpr std::string_view home_name_pattern = "live-home-XXXXXX";
const std::string separator = "/";
#endif

// A sandbox as the suite lays it for `kiv live list`, in a scratch directory of its own.
struct Sandbox {
  // Per-test root. temp_dir, the home and the log all lie inside it, so a row can point the
  // temporary directory or the working directory at a sibling such as scratch/other without
  // leaving the test's own tree.
  fs::path scratch;
  fs::path temp_dir;  // TMPDIR
  fs::path home;
  // Default command line; rows that test another command replace it whole, and the log check joins
  // whatever is left here.
  std::vector<std::string> args{"live", "list"};
  // The whole environment handed to fake_kiv; a row spoils one variable by overwriting its entry.
  // Being a std::map, the variables are passed in name order.
  std::map<std::string, std::string> env;
  // Starts at scratch, outside the home; the list_inside_home row shows fake_kiv refuses a working
  // directory in the home.
  fs::path cwd;
  // Read only on POSIX, where command_for routes the run through a shell pipe.
  bool data_on_stdin = false;
};

// Creates every missing parent first, so rows can write deep paths such as
// repo/.varnel/LIVE_AGENT_IDS.json in one call. Binary mode keeps a "\n" from being turned into
// "\r\n" on Windows, which the rows about line ends depend on.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Turns every backslash into a slash and nothing else: C:\tools\kiv.exe gives
// {"env":{"KIV":"C:/tools/kiv.exe","LIVE":"C:/tools/kiv.exe live"},"hooks":{}}, the very text the
// settings_with_backslashes row names as expected.
std::string settings_for(std::string tool) {
  for (char& c : tool) {
    c = c == '\\' ? '/' : c;
  }
  return R"({"env":{"KIV":")" + tool + R"(","LIVE":")" + tool + R"( live"},"hooks":{}})";
}

// Formats a UTC instant to the second with a trailing Z. For example, 90061 seconds after the
// epoch is one day plus 3661 seconds, giving 1970-01-02T01:01:01Z.
std::string stamp(sys_seconds instant) {
  auto day = floor<days>(instant);
  year_month_day date{day};
  hh_mm_ss time{instant - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return text;
}

// deployah is 5 days, doyle 3 hours and todlando `todlando_age` before `instant`, with doyle as
// last_used. Only days(1) with an instant close to now gives the document fake_kiv accepts; rows
// spoil it with days(2) or an instant an hour back.
std::string three_agent_registry(sys_seconds instant, days todlando_age) {
  auto entry = [](std::string_view id, sys_seconds last_active) {
    return R"({"id":")" + std::string(id) + R"(","last_active":")" + stamp(last_active) + R"("})";
  };
  return R"({"version":2,"ids":[)" + entry("deployah", instant - days(5)) + "," +
         entry("doyle", instant - hours(3)) + "," + entry("todlando", instant - todlando_age) +
         R"(],"last_used":"doyle"})";
}

// Floored to whole seconds, since stamp prints no fraction and takes a sys_seconds.
sys_seconds now() {
  return floor<seconds>(system_clock::now());
}

// Runs the command from home/repo, which is created empty. The fork rows show fake_kiv wants
// exactly that directory, and repo then shows up in the listing of the home.
void in_project(Sandbox& sandbox, std::vector<std::string> args) {
  sandbox.args = std::move(args);
  fs::create_directories(sandbox.home / "repo");
  sandbox.cwd = sandbox.home / "repo";
}

// The registry goes into the project, under repo/.varnel, not into the home's own .varnel.
void pick_spec_with_registry(Sandbox& sandbox, std::string_view registry) {
  in_project(sandbox, {"live", "pick-spec"});
  write(sandbox.home / "repo/.varnel/LIVE_AGENT_IDS.json", registry);
}

// The context is laid under the home's .qor; write creates .qor along the way, and the
// psyche_download_exists row still expects success.
void psyche_download_with_context(Sandbox& sandbox, std::string_view context) {
  sandbox.args = {"live", "psyche-download", "testid"};
  write(sandbox.home / ".qor/psyches/tracked/testid.md", context);
}

// Only the variable is set; each row that uses it writes the settings file itself, in slash or
// backslash form.
void windows_tool_path(Sandbox& sandbox) {
  sandbox.env["KIV_BINARY"] = R"(C:\tools\kiv.exe)";
}

// QOR_HOME as the suite joins it to the home.
std::string qor_home_of(const std::string& home) {
  // A plain string join with the platform separator, matching how the expected message of the
  // qor_home_without_dot row is built.
  return home + separator + ".qor";
}

// Renames the home and points HOME, USERPROFILE and QOR_HOME at the new place together, so the
// name is the only detail that changes. fs::rename throws if the move fails, ending the test.
void move_home(Sandbox& sandbox, const fs::path& to) {
  fs::rename(sandbox.home, to);
  sandbox.home = to;
  sandbox.env["HOME"] = sandbox.env["USERPROFILE"] = to.string();
  sandbox.env["QOR_HOME"] = qor_home_of(to.string());
}

// One check of fake_kiv: `spoil` runs after the sandbox is laid and before fake_kiv starts.
struct CheckRow {
  std::string_view name;
  void (*spoil)(Sandbox&);
  // Expected exit status: 0 or 1 for a well-laid sandbox, otherwise the refusal statuses above.
  int status;
  // The whole of stderr, or its start; {home}, {temp} and {scratch} stand for those paths.
  std::string err;
  // False when the message goes on with text a row cannot spell out, such as a path or the
  // document it quotes; then only the start is compared.
  bool whole = true;
};

// Row names become test names, so each must be unique.
const CheckRow check_rows[] = {
    // As the suite lays them, the sandboxes pass.
    {"list", [](Sandbox&) {}, 0, "No live agents.\n"},
    {"fork",
     [](Sandbox& s) {
       // A fork from an unknown source is expected to answer status 1 with NO_CONTEXT:ghost-src;
       // this is fake_kiv's answer when nothing is spoilt.
       in_project(s, {"live", "fork", "ghost-src", "ghost-new"});
     },
     1, "NO_CONTEXT:ghost-src\n"},
    {"three_agents",
     [](Sandbox& s) { pick_spec_with_registry(s, three_agent_registry(now(), days(1))); }, 0, ""},
    {"psyche_download_exists", [](Sandbox& s) { psyche_download_with_context(s, "test context"); },
     0, ""},
    {"windows_tool_path_in_slash_form",
     [](Sandbox& s) {
       // The tool path is given in Windows form, and settings_for writes it in slash form, which
       // fake_kiv accepts.
       windows_tool_path(s);
       write(s.home / ".varnel/settings.json", settings_for(s.env["KIV_BINARY"]));
     },
     0, "No live agents.\n"},

    // One detail spoilt each.
    {"settings_with_backslashes",
     [](Sandbox& s) {
       // The same path, but written into the file with its backslashes as they stand.
       windows_tool_path(s);
       write(s.home / ".varnel/settings.json",
             R"({"env":{"KIV":"C:\tools\kiv.exe","LIVE":"C:\tools\kiv.exe live"},"hooks":{}})");
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: settings file holds "
     R"('{"env":{"KIV":"C:\tools\kiv.exe","LIVE":"C:\tools\kiv.exe live"},"hooks":{}}', )"
     R"(expected '{"env":{"KIV":"C:/tools/kiv.exe","LIVE":"C:/tools/kiv.exe live"},"hooks":{}}')"
     "\n"},
    {"settings_with_line_end",
     [](Sandbox& s) {
       // The only difference from a good file is the final line end; the message quotes the file
       // and the fake_kiv path, so only its start is fixed.
       write(s.home / ".varnel/settings.json", settings_for(fault_paths::fake_kiv) + "\n");
     },
     fixture_failure_status, "fake_kiv: fixture check failed: settings file holds '", false},
    {"settings_missing", [](Sandbox& s) { fs::remove(s.home / ".varnel/settings.json"); },
     fixture_failure_status,
     "fake_kiv: fixture check failed: the home has no readable .varnel/settings.json\n"},
    {"userprofile_elsewhere", [](Sandbox& s) { s.env["USERPROFILE"] = s.temp_dir.string(); },
     fixture_failure_status,
     "fake_kiv: fixture check failed: USERPROFILE '{temp}' differs from HOME '{home}'\n"},
    {"qor_home_without_dot", [](Sandbox& s) { s.env["QOR_HOME"] = (s.home / "qor").string(); },
     fixture_failure_status,
     "fake_kiv: fixture check failed: QOR_HOME '{home}" + separator + "qor' is not '{home}" +
         separator + ".qor'\n"},
    {"home_relative",
     [](Sandbox& s) {
       // QOR_HOME is derived from the relative HOME as well, so absoluteness is the detail that
       // fails.
       s.env["HOME"] = s.env["USERPROFILE"] = "tmp/" + std::string(home_name);
       s.env["QOR_HOME"] = qor_home_of(s.env["HOME"]);
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: HOME 'tmp/" + std::string(home_name) + "' is not absolute\n"},
    {"home_misnamed", [](Sandbox& s) { move_home(s, s.temp_dir / "home-abc123"); },
     fixture_failure_status,
     "fake_kiv: fixture check failed: HOME '{home}' is not named " +
         std::string(home_name_pattern) + "\n"},
    {"home_outside_temp_dir",
     [](Sandbox& s) {
       // The home stays under scratch/tmp while the temporary directory now names scratch/other.
       fs::create_directory(s.scratch / "other");
       s.env[temp_dir_variable] = (s.scratch / "other").string();
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: HOME '{home}' is no directory in the temporary directory "
     "'{scratch}" +
         separator + "other'\n"},
    {"qor_exists", [](Sandbox& s) { fs::create_directory(s.home / ".qor"); },
     fixture_failure_status, "fake_kiv: fixture check failed: .qor exists before the tool ran\n"},
    {"stray_file_in_home", [](Sandbox& s) { write(s.home / "notes.txt", "x"); },
     fixture_failure_status,
     "fake_kiv: fixture check failed: the home holds [.varnel, .varnel/settings.json, notes.txt], "
     "expected [.varnel, .varnel/settings.json]\n"},
    {"fork_outside_project",
     [](Sandbox& s) {
       // Run from scratch instead of home/repo.
       in_project(s, {"live", "fork", "ghost-src", "ghost-new"});
       s.cwd = s.scratch;
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: working directory {scratch} is not {home}" + separator +
         "repo\n"},
    {"fork_project_not_empty",
     [](Sandbox& s) {
       // The project directory no longer empty.
       in_project(s, {"live", "fork", "ghost-src", "ghost-new"});
       write(s.home / "repo/stray", "x");
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: the home holds [.varnel, .varnel/settings.json, repo, "
     "repo/stray], expected [.varnel, .varnel/settings.json, repo]\n"},
    {"list_inside_home", [](Sandbox& s) { s.cwd = s.home; }, fixture_failure_status,
     "fake_kiv: fixture check failed: working directory {home} lies in the home\n"},
    {"one_agent_registry_a_second_off",
     [](Sandbox& s) {
       // A one-agent registry with a fixed stamp that fake_kiv does not accept as its one-agent
       // document; its message goes on past the fixed start.
       pick_spec_with_registry(s, R"({"version":2,"ids":[{"id":"doyle","last_active":)"
                                  R"("2026-05-10T14:00:01Z"}],"last_used":"doyle"})");
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: the agent registry is neither the one-agent nor the "
     "three-agent document: ",
     false},
    {"three_agents_a_day_off",
     [](Sandbox& s) { pick_spec_with_registry(s, three_agent_registry(now(), days(2))); },
     fixture_failure_status,
     "fake_kiv: fixture check failed: the stamps are not 5 days, 3 hours and 1 day before one "
     "instant: ",
     false},
    {"three_agents_an_hour_old",
     [](Sandbox& s) {
       // The offsets are right, but they derive from an instant an hour back.
       pick_spec_with_registry(s, three_agent_registry(now() - hours(1), days(1)));
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: the stamps derive from an instant more than 5 minutes from "
     "now: ",
     false},
    {"context_with_line_end", [](Sandbox& s) { psyche_download_with_context(s, "test context\n"); },
     fixture_failure_status,
     "fake_kiv: fixture check failed: the context laid for psyche-download is not exactly 'test "
     "context'\n"},
#ifndef _WIN32
    // A byte waits in standard input through a pipe of the POSIX shell.
    {"data_on_stdin", [](Sandbox& s) { s.data_on_stdin = true; }, fixture_failure_status,
     "fake_kiv: fixture check failed: standard input is not at its end\n"},
#endif
    {"unexpected_argument",
     [](Sandbox& s) {
       // One argument too many; the message quotes the command line joined with blanks.
       s.args = {"live", "list", "--all"};
     },
     fixture_failure_status,
     "fake_kiv: fixture check failed: unexpected command line 'live list --all'\n"},
    {"without_live", [](Sandbox& s) { s.args = {"list"}; }, fixture_failure_status,
     "fake_kiv: fixture check failed: unexpected command line 'list'\n"},
    // A misspelt fault in a row must not pass for a tool that behaves well.
    {"unknown_fault", [](Sandbox& s) { s.env["FAKE_KIV_FAULT"] = "bogus"; }, unknown_fault_status,
     "fake_kiv: unknown fault 'bogus'\n"},
};

// Lets gtest print a row by its name.
void PrintTo(const CheckRow& row, std::ostream* out) {
  *out << row.name;
}

// Searches on from the end of the inserted value, so a value that holds the placeholder is not
// expanded again. For example, "{home}/x {home}" with value "/h" becomes "/h/x {home}", then the
// search from position 2 finds the second one, giving "/h/x /h".
std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

// Binary mode gives the bytes as written; a missing file leaves an empty string, which then fails
// the log comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

platform::Command command_for(const Sandbox& sandbox) {
#ifdef _WIN32
  // On Windows the tool is started directly; data_on_stdin plays no part.
  platform::Command command(fault_paths::fake_kiv);
#else
  // A pipe that holds a byte when the tool starts is standard input not at its end.
  platform::Command command = sandbox.data_on_stdin ? platform::Command("/bin/sh")
                                                          .arg("-c")
                                                          .arg(R"(printf x | exec "$0" "$@")")
                                                          .arg(fault_paths::fake_kiv)
                                                    : platform::Command(fault_paths::fake_kiv);
#endif
  // On POSIX with data_on_stdin these arguments reach the shell after the fake_kiv path, which the
  // script reads as $0; they become "$@", and exec hands fake_kiv's own exit status back.
  for (const auto& arg : sandbox.args) {
    command.arg(arg);
  }
  // Each sandbox variable is set on the command; the shown code removes none.
  for (const auto& [name, value] : sandbox.env) {
    command.env(name, value);
  }
  // Every row runs from the sandbox's working directory, which most rows leave at scratch.
  command.current_dir(sandbox.cwd);
  return command;
}

// Parameterised over check_rows.
class FakeKivChecks : public ::testing::TestWithParam<CheckRow> {};

// Lays the sandbox as the suite would, spoils one detail, runs fake_kiv once, then compares
// status, stderr and the log.
TEST_P(FakeKivChecks, ReportTheSpoiltDetail) {
  const CheckRow& row = GetParam();
  platform::TempDir scratch;
  // create reports failure through a true result, so a false one means the scratch directory
  // exists.
  ASSERT_FALSE(platform::TempDir::create("fake-kiv-check-", scratch));
  Sandbox sandbox;
  sandbox.scratch = scratch.path();
  sandbox.temp_dir = scratch.path() / "tmp";
  // The home lies at scratch/tmp/<home_name>, inside the temporary directory fake_kiv is told
  // about.
  sandbox.home = sandbox.temp_dir / home_name;
  sandbox.cwd = scratch.path();
  // The settings file is the only entry of a fresh home, giving the listing [.varnel,
  // .varnel/settings.json] that the stray-file rows compare with.
  write(sandbox.home / ".varnel/settings.json", settings_for(fault_paths::fake_kiv));
  // The log lies in scratch, outside the home, so it never appears in the home's listing.
  sandbox.env = {{"HOME", sandbox.home.string()},
                 {"USERPROFILE", sandbox.home.string()},
                 {"QOR_HOME", qor_home_of(sandbox.home.string())},
                 {temp_dir_variable, sandbox.temp_dir.string()},
                 {"KIV_BINARY", fault_paths::fake_kiv},
                 {"FAKE_KIV_LOG", (scratch.path() / "fake_kiv.log").string()}};
  // Runs after every default is in place, so a row needs to change only its one detail.
  row.spoil(sandbox);

  platform::ProcessOutput output;
  // run_captured reports through a true result that it could not run the command.
  ASSERT_FALSE(platform::run_captured(command_for(sandbox), output));
  // Expected texts name {home}, {temp} and {scratch} with this test's own paths.
  std::string expected = replaced(row.err, "{home}", sandbox.home.string());
  expected = replaced(expected, "{temp}", sandbox.temp_dir.string());
  expected = replaced(expected, "{scratch}", sandbox.scratch.string());
  // stderr as text, compared whole or by its start according to the row.
  const std::string err(output.stderr_bytes.view());
  EXPECT_EQ(output.status.code, row.status);
  if (row.whole) {
    EXPECT_EQ(err, expected);
  } else {
    EXPECT_THAT(err, StartsWith(expected));
  }
  // A refusal is logged as well, so the fault table can show why a case failed.
  const std::string log = read_text(scratch.path() / "fake_kiv.log");
  // Statuses 0 and 1 are answers of the tool, logged as "ran:" and the command line; any other
  // status logs exactly what went to stderr.
  if (row.status == 0 || row.status == 1) {
    std::string line;
    for (const auto& arg : sandbox.args) {
      // Joins with single blanks: {"live", "fork", "ghost-src", "ghost-new"} gives "live fork
      // ghost-src ghost-new".
      line += (line.empty() ? "" : " ") + arg;
    }
    EXPECT_EQ(log, "ran: " + line + "\n");
  } else {
    EXPECT_EQ(log, err);
  }
}

// Test names come from row.name.
INSTANTIATE_TEST_SUITE_P(Rows, FakeKivChecks, ::testing::ValuesIn(check_rows),
                         [](const ::testing::TestParamInfo<CheckRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
