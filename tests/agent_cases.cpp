/*
 * Live cases for the tool's pick-spec command. Each case builds a fresh sandbox home, sometimes
 * seeds the project's agent registry, runs the tool and reads its standard output as one JSON
 * document. run_pick_spec starts every run in the project directory under that home.
 * expect_document turns output that does not parse into a failure carrying the case's message and
 * the parser's reason. The checks then look at the document's kind member and, where the case
 * needs it, its options list or its error member.
 */
#include "agent_registry.hpp"
#include "fixtures.hpp"
#include "harness/check.hpp"
#include "harness/shown_text.hpp"
#include "json_reading.hpp"
#include "suite_case.hpp"

namespace live {
namespace {

using harness::check_eq;

// Builds `<tool> live pick-spec` with the home's variables and the project directory `repo` as
// working directory, then appends the extra arguments in order. run_tool fails the case with
// run_message if the tool cannot be started or runs out of time.
RunOutcome run_pick_spec(const SandboxHome& home, std::string_view run_message,
                         std::initializer_list<const char*> extra_args = {}) {
  auto command = tool_command(home.path()).current_dir(project_dir(home)).arg("pick-spec");
  for (const char* arg : extra_args) {
    command.arg(arg);
  }
  return run_tool(std::move(command), run_message);
}

// The tool's standard output as one JSON value; else "<message>: <why>".
Json expect_document(const RunOutcome& outcome, std::string_view message) {
  Json document;
  std::string error;
  if (!parse_document(stdout_text(outcome).view(), document, error)) {
    harness::fail_with_error(message, error);
  }
  return document;
}

}  // namespace

// A project directory with no registry file. The tool should offer to create an agent: kind
// prompt-new, three starter options, the first labelled repo-bug-handler. The exit code check is
// spelled out so that its failure also shows the tool's stderr.
LIVE_CASE(pick_spec_zero_agents_emits_prompt_new) {
  SandboxHome home = setup_home();
  create_project_dir(home);
  RunOutcome outcome = run_pick_spec(home, "pick-spec failed");
  if (exit_code(outcome) != 0) {
    harness::fail_not_equal(
        harness::repr(exit_code(outcome)), harness::repr(0),
        harness::bounded_join("pick-spec should exit 0; stderr=", stderr_text(outcome).view()));
  }
  auto stdout_of_tool = stdout_text(outcome);
  Json document;
  std::string error;
  // Parsed here instead of through expect_document, so that a failure also carries the tool's
  // whole stdout, bounded by bounded_join.
  if (!parse_document(stdout_of_tool.view(), document, error)) {
    harness::fail(harness::bounded_join("invalid JSON: " + error + " \u2014 stdout: ",
                                        stdout_of_tool.view()));
  }
  check_text(member(document, "kind"), "prompt-new");
  const auto& options =
      harness::expect_some(array_view(member(document, "options")), "options array");
  check_eq(options.size(), 3u, "prompt-new surfaces top-3 starters");
  check_text(member(options[0], "label"), "repo-bug-handler");
}

// The single-agent registry names only doyle, so the tool should choose it without asking: kind
// auto with id doyle.
LIVE_CASE(pick_spec_one_offline_agent_emits_auto) {
  SandboxHome home = setup_home();
  seed_single_agent_registry(project_dir(home));
  RunOutcome outcome = run_pick_spec(home, "pick-spec failed");
  check_eq(exit_code(outcome), 0);
  Json document = expect_document(outcome, "valid JSON on auto");
  check_text(member(document, "kind"), "auto");
  check_text(member(document, "id"), "doyle");
}

// The registry lists deployah, doyle and todlando in file order, last active 5 days, 3 hours and 1
// day ago. The options must come back newest first: doyle, todlando, deployah. The first option's
// description must read as a relative age ending in ' ago'.
LIVE_CASE(pick_spec_three_offline_agents_emits_pick_sorted_by_recency) {
  SandboxHome home = setup_home();
  seed_three_agent_registry(project_dir(home));
  RunOutcome outcome = run_pick_spec(home, "pick-spec failed");
  check_eq(exit_code(outcome), 0);
  Json document = expect_document(outcome, "valid JSON on pick");
  check_text(member(document, "kind"), "pick");
  const auto& options =
      harness::expect_some(array_view(member(document, "options")), "options array");
  check_eq(options.size(), 3u);
  check_text(member(options[0], "label"), "doyle");
  check_text(member(options[1], "label"), "todlando");
  check_text(member(options[2], "label"), "deployah");
  const std::string& description =
      harness::check_some(text_view(member(options[0], "description")));
  if (!description.ends_with(" ago")) {
    harness::fail(harness::bounded_join("description should end with ' ago': ", description));
  }
}

// An id with parent-directory steps names no agent. The tool should still exit 0 and report the
// problem inside a resolve document rather than through its exit code.
LIVE_CASE(pick_spec_resolve_invalid_id_returns_error) {
  SandboxHome home = setup_home();
  create_project_dir(home);
  RunOutcome outcome =
      run_pick_spec(home, "pick-spec --resolve failed", {"--resolve", "../etc/passwd"});
  check_eq(exit_code(outcome), 0);
  Json document = expect_document(outcome, "valid JSON on resolve");
  check_text(member(document, "kind"), "resolve");
  // text_view gives null both when error is absent and when it is not a string, so either case
  // fails and shows the whole document.
  if (text_view(member(document, "error")) == nullptr) {
    harness::fail("invalid id should set error field; got " + diagnostic(document));
  }
}

}  // namespace live
