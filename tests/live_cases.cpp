/*
 * Runs `kiv live` subcommands against a fresh sandbox home per case and judges what they print and
 * how they exit. Each case makes its home with setup_home and builds its command with
 * tool_command, so HOME and QOR_HOME point into that home. It runs the command with run_tool,
 * which fails the case when the tool cannot be started. The exit code is then judged against a
 * golden name or a fixed number, and the decoded stderr or stdout must contain a phrase. A few
 * cases first lay out files in the home or read back what the tool wrote there, and the home is
 * removed when the case ends.
 */
#include "fixtures.hpp"
#include "harness/check.hpp"
#include "platform/file.hpp"
#include "suite_case.hpp"

namespace live {

using harness::check_eq;

LIVE_CASE(golden_list_empty) {
  SandboxHome home = setup_home();
  RunOutcome outcome =
      run_tool(tool_command(home.path()).arg("list"), "failed to run live.sh list");
  check_golden_exit_code(outcome, "list_empty");
  // Here stdout is judged whole, byte for byte against the golden list_empty output, while stderr
  // only needs to contain its phrase.
  harness::check_bytes_eq(outcome.stdout_bytes.view(), golden_stdout("list_empty").view());
  require_phrase(stderr_text(outcome).view(), "No live agents.",
                 "list_empty stderr should contain 'No live agents.', got: ");
}

LIVE_CASE(golden_list_psyches_empty) {
  SandboxHome home = setup_home();
  RunOutcome outcome =
      run_tool(tool_command(home.path()).arg("list-psyches"), "failed to run live.sh list-psyches");
  check_golden_exit_code(outcome, "list_psyches_empty");
  require_phrase(stderr_text(outcome).view(), "No psyche agents.",
                 "list_psyches_empty stderr should contain 'No psyche agents.', got: ");
}

LIVE_CASE(golden_unknown_cmd) {
  SandboxHome home = setup_home();
  RunOutcome outcome =
      run_tool(tool_command(home.path()).arg("foobar"), "failed to run kiv live foobar");
  check_eq(exit_code(outcome), 2,
           "unknown subcommand should exit with 2 (an error of the tool's command-line argument "
           "parser)");
  auto stderr_of_tool = stderr_text(outcome);
  std::string_view text = stderr_of_tool.view();
  require_phrase(text, "foobar", "unknown_cmd stderr should mention 'foobar', got: ");
  // Either wording passes: a stderr that says 'unrecognized subcommand' needs nothing more, and
  // any other stderr must at least show the usage text.
  if (text.find("unrecognized subcommand") == std::string_view::npos) {
    require_phrase(text, "Usage", "unknown_cmd stderr should contain usage info, got: ");
  }
}

LIVE_CASE(golden_pulse_wait_too_short) {
  SandboxHome home = setup_home();
  // A period of 10 seconds lies below the 60-second minimum that the expected message names, so
  // the tool must refuse it.
  RunOutcome outcome = run_tool(tool_command(home.path()).arg("pulse-wait").arg("10"),
                                "failed to run live.sh pulse-wait 10");
  check_golden_exit_code(outcome, "pulse_wait_too_short");
  require_phrase(stderr_text(outcome).view(), "Minimum pulse period is 60 seconds",
                 "pulse_wait_too_short stderr should contain minimum period message, got: ");
}

LIVE_CASE(golden_psyche_download_none) {
  SandboxHome home = setup_home();
  RunOutcome outcome = run_tool(tool_command(home.path()).arg("psyche-download").arg("testid"),
                                "failed to run live.sh psyche-download testid");
  check_golden_exit_code(outcome, "psyche_download_none");
  require_phrase(stderr_text(outcome).view(), "NO-CONTEXT:testid",
                 "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: ");
}

LIVE_CASE(golden_clear_psyche_none) {
  SandboxHome home = setup_home();
  RunOutcome outcome = run_tool(tool_command(home.path()).arg("clear-psyche").arg("testid"),
                                "failed to run live.sh clear-psyche testid");
  // Only the exit code is judged; stderr and stdout may say anything.
  check_golden_exit_code(outcome, "clear_psyche_none");
}

LIVE_CASE(golden_context_save) {
  SandboxHome home = setup_home();
  RunOutcome outcome =
      run_tool(tool_command(home.path()).arg("context-save").arg("testid").arg("inline-summary"),
               "context-save failed");
  check_golden_exit_code(outcome, "context_save");
  // The context lands under .qor in the home, the directory that tool_command passes as QOR_HOME.
  auto context_file = home.path() / ".qor/psyches/tracked/testid.md";
  if (!platform::exists(context_file)) {
    harness::fail("context-save should create qor/psyches/tracked/testid.md");
  }
  std::string context;
  harness::check_ok(platform::read_utf8_file(context_file, context));
  require_phrase(context, "inline-summary", "context file should contain 'inline-summary', got: ");
}

LIVE_CASE(golden_psyche_download_exists) {
  SandboxHome home = setup_home();
  // Laying out testid.md before the run turns the download from the NO-CONTEXT case into one that
  // must print the file's text on stdout.
  auto tracked_dir = home.path() / ".qor" / "psyches" / "tracked";
  create_directory_tree(tracked_dir);
  write_whole_file(tracked_dir / "testid.md", "test context");
  RunOutcome outcome = run_tool(tool_command(home.path()).arg("psyche-download").arg("testid"),
                                "psyche-download failed");
  check_golden_exit_code(outcome, "psyche_download_exists");
  require_phrase(stdout_text(outcome).view(), "test context",
                 "psyche_download_exists stdout should contain 'test context', got: ");
}

namespace {

// Runs `fork <source> <target>` from the empty project directory; it must be refused with
// exit code 1 and `phrase` in standard error.
void check_fork_refused(std::string_view source, std::string_view target, std::string_view phrase,
                        std::string_view message_before_stderr) {
  SandboxHome home = setup_home();
  // The fork runs from the empty repo directory of the home, and its exit code 1 is fixed rather
  // than golden.
  auto project = create_project_dir(home);
  RunOutcome outcome = run_tool(tool_command(home.path())
                                    .current_dir(project)
                                    .arg("fork")
                                    .arg(std::string(source))
                                    .arg(std::string(target)),
                                "fork");
  check_eq(exit_code(outcome), 1);
  require_phrase(stderr_text(outcome).view(), phrase, message_before_stderr);
}

}  // namespace

LIVE_CASE(fork_no_context_exits_1) {
  // The fresh home holds no context for ghost-src; this refusal spells NO_CONTEXT with an
  // underscore, unlike the download case's hyphen.
  check_fork_refused("ghost-src", "ghost-new", "NO_CONTEXT:ghost-src",
                     "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: ");
}

LIVE_CASE(fork_invalid_src_id_rejected) {
  // The phrase stops at the colon, so any text after INVALID_SRC: passes.
  check_fork_refused("../etc/passwd", "safe-new", "INVALID_SRC:",
                     "fork_invalid_src stderr should contain 'INVALID_SRC:', got: ");
}

}  // namespace live
