/*
 * Drives the built live_suite runner end to end. Each test writes a shell script that stands in as
 * the tool named by KIV_BINARY, runs the suite as a child process with TMPDIR inside a fresh
 * scratch directory, and checks the suite's exit status, report text, JUnit or JSON output and
 * ctest listing. RunnerTest owns that scratch directory. run adds TMPDIR and a 60 s limit to any
 * command, and run_suite adds the tool and the suite's arguments. The tools write process ids into
 * scratch files, so process_is_gone can check afterwards that the runner killed them, and
 * expect_no_sandbox_left checks that TMPDIR was left empty.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "runner_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Exit status the suite is expected to give when a case fails, the run is interrupted or its
// report is closed; a run where nothing fails, such as one with an empty filter, gives 0.
constexpr int failure_status = 101;

// Result of one process: its exit code, or -1 when none was recorded, plus its stdout and stderr
// as text.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch directory that serves as TMPDIR of the suite, so what it leaves behind shows.
class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test goes on only when create returns a false value. The tmp subdirectory must exist
    // before any run, so that expect_no_sandbox_left can list it.
    ASSERT_FALSE(platform::TempDir::create("runner-test-", scratch_));
    fs::create_directories(temp_dir());
  }

  fs::path temp_dir() const { return scratch_.path() / "tmp"; }

  // A tool written as a shell script into the scratch directory.
  std::string write_tool(const std::string& name, const std::string& body) {
    auto path = scratch_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // owner_all gives the owner read, write and execute, so the suite can exec the script through
    // its shebang line.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  Outcome run(platform::Command command) {
    command.env("TMPDIR", temp_dir().string());
    platform::ProcessOutput output;
    platform::RunLimits limits;
    limits.timeout = std::chrono::seconds(60);
    // A true return from run_captured is recorded as a test failure, but whatever output was
    // captured still becomes an Outcome. The 60 s limit keeps a runner that never exits from
    // stalling the test binary.
    EXPECT_FALSE(platform::run_captured(command, output, limits));
    // value_or(-1) keeps Outcome's default status when no exit code was recorded.
    return {output.status.code.value_or(-1), std::string(output.stdout_bytes.view()),
            std::string(output.stderr_bytes.view())};
  }

  Outcome run_suite(const std::string& tool, std::vector<std::string> args) {
    platform::Command command(runner_paths::live_suite);
    // KIV_BINARY selects the tool the suite runs for its cases; TMPDIR is added later, by run.
    command.env("KIV_BINARY", tool);
    for (auto& arg : args) {
      command.arg(std::move(arg));
    }
    return run(std::move(command));
  }

  // Whether the process whose id the tool wrote into `pid_file` is gone.
  bool process_is_gone(const std::string& pid_file) {
    std::ifstream in(scratch_.path() / pid_file);
    int pid = 0;
    // A missing, empty or non-numeric file, or a pid of 0 or below, counts as a test failure and
    // as not gone, because kill with 0 or a negative id would signal a process group.
    if (!(in >> pid) || pid <= 0) {
      ADD_FAILURE() << "the tool wrote no process id into " << pid_file;
      return false;
    }
    // The process may linger briefly as a zombie of init; signal 0 then still succeeds.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Polls up to 100 times at 20 ms, about 2 s in all. Signal 0 sends nothing, and the kill
      // call fails once the id no longer exists.
      if (::kill(pid, 0) != 0 || is_zombie(pid)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void expect_no_sandbox_left() {
    // Whatever the runner creates under TMPDIR must be removed even on timeout, leak or interrupt,
    // so an empty tmp directory is the check.
    EXPECT_TRUE(fs::is_empty(temp_dir())) << "left in TMPDIR: " << listing(temp_dir());
  }

  std::string scratch(const std::string& name) const { return (scratch_.path() / name).string(); }

 private:
  static bool is_zombie(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // /proc/<pid>/stat reads as "pid (comm) state ...", so the state letter follows ") ": "1234
    // (sleep) Z 1" gives Z. A process that is already gone leaves the text empty, and the check
    // yields false.
    auto state = text.find(") ");
    return state != std::string::npos && text.compare(state + 2, 1, "Z") == 0;
  }

  static std::string listing(const fs::path& dir) {
    // Names are joined with a trailing space; the result is used only in a failure message.
    std::string names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names += entry.path().filename().string() + " ";
    }
    return names;
  }

  platform::TempDir scratch_;
};

TEST_F(RunnerTest, AToolThatHangsIsKilledAtTheTimeLimit) {
  // $$ is the shell's pid, and exec keeps that pid for sleep, so hang.pid names the process that
  // hangs. --timeout 1 allows one second.
  auto tool = write_tool("hang", "echo $$ > " + scratch("hang.pid") + "\nexec sleep 600\n");
  Outcome outcome = run_suite(tool, {"--exact", "golden_list_empty", "--timeout", "1"});
  EXPECT_EQ(outcome.status, failure_status) << outcome.out;
  EXPECT_NE(outcome.out.find("failed to run live.sh list: timed out after 1 s\n"),
            std::string::npos)
      << outcome.out;
  // Only the tool itself held the pipes, so no held-open note is expected.
  EXPECT_EQ(outcome.out.find("held open"), std::string::npos) << outcome.out;
  EXPECT_TRUE(process_is_gone("hang.pid"));
  expect_no_sandbox_left();
}

// Without a time limit: the held pipes are closed after a short grace period and the case is
// judged on what the tool wrote.
TEST_F(RunnerTest, AChildHoldingTheOutputPipesIsKilledAfterTheTool) {
  // The background sleep inherits the tool's stdout and stderr, and $! records its pid. The tool
  // itself exits 1 at once.
  auto tool =
      write_tool("leave_child", "sleep 600 &\necho $! > " + scratch("child.pid") + "\nexit 1\n");
  Outcome outcome = run_suite(tool, {"--exact", "fork_no_context_exits_1"});
  EXPECT_EQ(outcome.status, failure_status) << outcome.out;
  EXPECT_NE(outcome.out.find("test fork_no_context_exits_1 ... FAILED (leaked 1 process)\n"),
            std::string::npos)
      << outcome.out;
  // Although a child was leaked, the case is still judged on the tool's own output.
  EXPECT_NE(outcome.out.find("fork_no_context stderr should contain"), std::string::npos)
      << outcome.out;
  EXPECT_TRUE(process_is_gone("child.pid"));
  expect_no_sandbox_left();
}

// name becomes the suffix of the test name; signal is the name passed to the shell's kill -.
struct Interruption {
  const char* name;
  const char* signal;
};

class Interrupted : public RunnerTest, public testing::WithParamInterface<Interruption> {};

// Every way a CI runner ends a job ends the run alike: the tools and what they started are
// killed, the homes removed, the running cases named, and the status is 101.
TEST_P(Interrupted, KillsTheToolsRemovesTheHomesAndNamesTheRunningCases) {
  // The tool records its own pid, starts a background sleep and waits on it, so both stay alive
  // until the suite kills them.
  auto tool = write_tool("hang", "echo $$ > " + scratch("hang.pid") + "\nsleep 600 &\necho $! > " +
                                     scratch("child.pid") + "\nwait\n");
  // The shell starts the suite, signals it once the tool runs, and reports its status.
  std::string script = "KIV_BINARY='" + tool + "' '" + runner_paths::live_suite +
                       "' --exact golden_unknown_cmd --test-threads 1 &\n"
                       "suite=$!\n"
                       "while [ ! -s '" +
                       scratch("child.pid") +
                       "' ]; do sleep 0.05; done\n"
                       "kill -" +
                       GetParam().signal +
                       " $suite\n"
                       "wait $suite\n"
                       "echo \"status=$?\"\n";
  // The loop waits until child.pid is non-empty, which happens only after the tool has started its
  // child, so the signal lands while the case is running.
  Outcome outcome = run(std::move(platform::Command("/bin/sh").arg("-c").arg(script)));
  EXPECT_NE(outcome.out.find("status=101\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.err.find("interrupted; cases still running:\n    golden_unknown_cmd\n"),
            std::string::npos)
      << outcome.err;
  // An interrupted case is named on stderr and is not reported as FAILED.
  EXPECT_EQ(outcome.out.find("FAILED"), std::string::npos) << outcome.out;
  EXPECT_TRUE(process_is_gone("hang.pid"));
  EXPECT_TRUE(process_is_gone("child.pid"));
  expect_no_sandbox_left();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(Interruption{"sigint", "INT"},
                                         Interruption{"sigterm", "TERM"},
                                         Interruption{"sighup", "HUP"}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           // Names the instances sigint, sigterm and sighup instead of by index.
                           return std::string(info.param.name);
                         });

// `live_suite | head`: the report's reader goes away while a tool hangs; the next verdict's
// write fails and ends the run as an interrupt does, never with status 0.
TEST_F(RunnerTest, AClosedReportEndsTheRunAsAnInterruptDoes) {
  // The tool hangs only when its second argument is list and exits 1 otherwise, so other cases
  // reach verdicts while one hangs.
  auto tool = write_tool("hang_on_list", "if [ \"$2\" = list ]; then\n  sleep 600 &\n  echo $! > " +
                                             scratch("child.pid") + "\n  wait\nfi\nexit 1\n");
  std::string script = "KIV_BINARY='" + tool + "' '" + runner_paths::live_suite +
                       "' --test-threads 2 | head -c 1 >/dev/null\n"
                       "echo \"status=${PIPESTATUS[0]}\"\n";
  // bash is needed for PIPESTATUS, which gives the suite's status rather than head's. head -c 1
  // exits after one byte, closing the pipe.
  Outcome outcome = run(std::move(platform::Command("/bin/bash").arg("-c").arg(script)));
  EXPECT_NE(outcome.out.find("status=101\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.err.find("the report's output was closed; cases still running:\n"),
            std::string::npos)
      << outcome.err;
  // Whether a list case started before the run ended depends on scheduling, so the child is
  // checked only when its pid file exists.
  if (fs::exists(scratch("child.pid"))) {
    EXPECT_TRUE(process_is_gone("child.pid"));
  }
  expect_no_sandbox_left();
}

// The bundled kiv passes the fork cases; `false` fails every case with no output.
TEST_F(RunnerTest, JunitFileParsesBackWithOneTestcasePerCase) {
  auto report = scratch("report.xml");
  // With false as the tool and the filter fork, two cases run and both fail.
  Outcome outcome = run_suite("/bin/false", {"--junit", report, "fork"});
  EXPECT_EQ(outcome.status, failure_status);
  EXPECT_NE(outcome.out.find("test result: FAILED. 0 passed; 2 failed;"), std::string::npos)
      << outcome.out;

  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.LoadFile(report.c_str()), tinyxml2::XML_SUCCESS) << document.ErrorStr();
  auto* suite = document.FirstChildElement("testsuites")->FirstChildElement("testsuite");
  ASSERT_NE(suite, nullptr);
  EXPECT_STREQ(suite->Attribute("tests"), "2");
  EXPECT_STREQ(suite->Attribute("failures"), "2");
  EXPECT_STREQ(suite->Attribute("errors"), "0");
  // ISO 8601 without a zone, as the JUnit schema has it.
  ASSERT_NE(suite->Attribute("timestamp"), nullptr);
  EXPECT_TRUE(std::regex_match(suite->Attribute("timestamp"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << suite->Attribute("timestamp");
  ASSERT_NE(suite->Attribute("hostname"), nullptr);
  EXPECT_STRNE(suite->Attribute("hostname"), "");
  std::vector<std::string> names;
  for (auto* test = suite->FirstChildElement("testcase"); test != nullptr;
       test = test->NextSiblingElement("testcase")) {
    names.emplace_back(test->Attribute("name"));
    EXPECT_STREQ(test->Attribute("classname"), "live_cases");
    EXPECT_NE(test->Attribute("time"), nullptr);
    auto* failure = test->FirstChildElement("failure");
    ASSERT_NE(failure, nullptr);
    // The message is the case's message alone, on one line; the body the whole failure.
    std::string message = failure->Attribute("message");
    std::string body = failure->GetText();
    EXPECT_STREQ(failure->Attribute("type"), "output");
    EXPECT_NE(message.find("stderr should contain"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(body.starts_with("check failed at tests/live_cases.cpp:")) << body;
    // The body holds the message on a line of its own, followed by a rerun line.
    EXPECT_NE(body.find("\n" + message + "\nrerun: "), std::string::npos) << body;
    ASSERT_NE(test->FirstChildElement("system-out"), nullptr);
    EXPECT_NE(std::string(test->FirstChildElement("system-out")->GetText()).find("running: "),
              std::string::npos);
  }
  // The comparison checks the order of the testcases as well as their names.
  EXPECT_EQ(names,
            (std::vector<std::string>{"fork_invalid_src_id_rejected", "fork_no_context_exits_1"}));
}

TEST_F(RunnerTest, JsonFormatPrintsOneEventPerLine) {
  Outcome outcome =
      run_suite("/bin/false", {"--format", "json", "--test-threads", "1", "fork_invalid"});
  EXPECT_EQ(outcome.status, failure_status);
  std::istringstream lines(outcome.out);
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) {
    events.push_back(nlohmann::json::parse(line));
  }
  // The four events are suite started, test started, test failed and suite failed. parse throws on
  // any line that is not JSON, which fails the test.
  ASSERT_EQ(events.size(), 4u) << outcome.out;
  EXPECT_EQ(events[0],
            (nlohmann::json{{"type", "suite"}, {"event", "started"}, {"test_count", 1}}));
  EXPECT_EQ(events[1],
            (nlohmann::json{
                {"type", "test"}, {"event", "started"}, {"name", "fork_invalid_src_id_rejected"}}));
  EXPECT_EQ(events[2]["event"], "failed");
  EXPECT_TRUE(events[2]["exec_time"].is_number());
  EXPECT_NE(events[2]["stdout"].get<std::string>().find(
                "fork_invalid_src stderr should contain 'INVALID_SRC:', got: \nrerun: "),
            std::string::npos)
      << events[2];
  EXPECT_EQ(events[3]["type"], "suite");
  EXPECT_EQ(events[3]["event"], "failed");
  EXPECT_EQ(events[3]["failed"], 1);
  // Only fork_invalid_src_id_rejected runs, so the other 13 cases count as filtered out.
  EXPECT_EQ(events[3]["filtered_out"], 13);
  EXPECT_TRUE(events[3]["exec_time"].is_number());
}

TEST_F(RunnerTest, CtestKnowsEveryCaseUnderTheAcceptanceLabel) {
  // -N lists tests without running them, and -L acceptance keeps only tests carrying that label.
  Outcome outcome = run(std::move(platform::Command(runner_paths::ctest)
                                      .arg("--test-dir")
                                      .arg(runner_paths::build_dir)
                                      .arg("-N")
                                      .arg("-L")
                                      .arg("acceptance")));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> names;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find("live_suite/");
    if (at != std::string::npos) {
      // 11 is the length of "live_suite/", so the rest of the line is the case name.
      names.push_back(line.substr(at + 11));
    }
  }
  // The suite's own listing, in the order of its registry.
  Outcome listing = run_suite("/bin/false", {"--list", "--format", "terse"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  std::vector<std::string> listed;
  std::istringstream listed_lines(listing.out);
  for (std::string line; std::getline(listed_lines, line);) {
    constexpr std::string_view tail = ": test";
    ASSERT_TRUE(line.ends_with(tail)) << line;
    // Terse listing lines read "name: test"; cutting the tail leaves the name.
    listed.push_back(line.substr(0, line.size() - tail.size()));
  }
  EXPECT_FALSE(listed.empty());
  // Comparing the vectors checks that ctest's order matches the registry's order, as well as the
  // names.
  EXPECT_EQ(names, listed) << outcome.out;
}

TEST_F(RunnerTest, AFilterThatMatchesNothingIsWarnedAbout) {
  Outcome outcome = run_suite("/bin/false", {"no_such_case"});
  // A filter that selects nothing is not a failure: the status is 0, stderr holds exactly the
  // warning, and the report counts zero tests.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "warning: no case matches the filters given\n");
  EXPECT_NE(outcome.out.find("running 0 tests"), std::string::npos);
}

}  // namespace
