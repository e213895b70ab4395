// The suite judged from outside: each row runs one case of a suite build against fake_kiv with
// one fault, and checks the verdict, the exact failure message and what must not be reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "suite_run.hpp"

#ifdef _WIN32
#include <winerror.h>
#endif

namespace faults {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Whether the suite should pass or fail the one case it runs.
enum class Verdict { ok, failed };

// How much of the failure message a row spells out.
enum class Extent { whole, start };

// Which suite build runs, and so which golden files it reads.
enum class Golden { project, broken, crlf };

// One run of one suite case against fake_kiv with at most one fault, and what the suite's report
// must then say.
struct Row {
  std::string_view name;
  std::string_view case_name;
  std::string_view fault;  // empty: fake_kiv behaves well
  Verdict verdict;
  std::string message = {};  // the failure message; "{root}" stands for the golden root
  // whole compares the failure message exactly; start only checks that it begins with `message`.
  Extent extent = Extent::whole;
  std::string also = {};         // must appear in the report as well
  std::string_view absent = {};  // must not appear: the message of a check after the failing one
  // Picks both the suite build and the root that "{root}" stands for.
  Golden golden = Golden::project;
};

// What the platform decides in the suite's messages.
#ifdef _WIN32
// fake_kiv ends its crashes with the statuses of an access violation and of abort() in the
// Microsoft runtime, which the suite shows as exit codes.
const std::string segv_code = "-1073741819";
// How the suite's per-run summary ends for a crash, matched in the "also" texts of the crash rows.
const std::string segv_end = "exit code " + segv_code;
const std::string abort_code = "-1073740791";
const std::string abort_end = "exit code " + abort_code;
// Windows words its errors in the user's language, and Wine otherwise than Windows, so the texts
// are looked up by number. A directory cannot be opened as a file.
const std::string file_not_found = std::system_category().message(ERROR_FILE_NOT_FOUND);
// The Windows error text when a directory is read as a file.
const std::string directory_as_file = std::system_category().message(ERROR_ACCESS_DENIED);
// Where the broken and crlf suites look for golden files.
const std::string golden_dir = "{root}\\tests\\golden\\live\\";
#else
// The suite reports a death by signal as exit code -1, so both crashes share the same code and
// only the summary texts below tell them apart.
const std::string segv_code = "-1";
const std::string segv_end = "signal 11 (exit code -1)";
const std::string abort_code = "-1";
const std::string abort_end = "signal 6 (exit code -1)";
// The strerror texts of ENOENT and EISDIR as the suite quotes them.
const std::string file_not_found = "No such file or directory";
const std::string directory_as_file = "Is a directory";
// Slash form of the same path.
const std::string golden_dir = "{root}/tests/golden/live/";
#endif

// Case names as the suite lists them; the suite's messages drop the golden_ prefix, as in "exit
// code mismatch for list_empty".
constexpr std::string_view list_empty = "golden_list_empty";
constexpr std::string_view list_psyches = "golden_list_psyches_empty";
constexpr std::string_view unknown_cmd = "golden_unknown_cmd";
constexpr std::string_view pulse_wait = "golden_pulse_wait_too_short";
constexpr std::string_view download_none = "golden_psyche_download_none";
constexpr std::string_view clear_psyche = "golden_clear_psyche_none";
constexpr std::string_view context_save = "golden_context_save";
constexpr std::string_view download_exists = "golden_psyche_download_exists";
// The fork and pick_spec cases carry their full test names.
constexpr std::string_view fork_no_context = "fork_no_context_exits_1";
constexpr std::string_view fork_invalid_src = "fork_invalid_src_id_rejected";
constexpr std::string_view zero_agents = "pick_spec_zero_agents_emits_prompt_new";
constexpr std::string_view one_agent = "pick_spec_one_offline_agent_emits_auto";
constexpr std::string_view three_agents =
    "pick_spec_three_offline_agents_emits_pick_sorted_by_recency";
constexpr std::string_view resolve = "pick_spec_resolve_invalid_id_returns_error";

// Short forms that keep the verdicts in the rows brief.
constexpr Verdict ok = Verdict::ok;
constexpr Verdict failed = Verdict::failed;

// One row per check and per code path: a fault that every case meets through the same shared
// code (invalid UTF-8 around or inside a stderr phrase, a flooded stderr, a crash, a document
// that is an array where an object belongs) has its row under one case only.
const Row rows[] = {
    // ---- golden_list_empty: exit code, then stdout byte for byte, then the stderr phrase
    {.name = "list_empty_exit_code",
     .case_name = list_empty,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for list_empty\n    actual: 3\n  expected: 0",
     .also = "the tool ended with exit code 3; 0 bytes on stdout, 16 bytes on stderr\n",
     .absent = "byte sequences differ"},
    {.name = "list_empty_killed_by_sigsegv",
     .case_name = list_empty,
     .fault = "crash_segv",
     .verdict = failed,
     .message = "exit code mismatch for list_empty\n    actual: " + segv_code + "\n  expected: 0",
     .also = "the tool ended with " + segv_end + "; 0 bytes on stdout, 0 bytes on stderr\n",
     .absent = "byte sequences differ"},
    {.name = "list_empty_aborted",
     .case_name = list_empty,
     .fault = "crash_abort",
     .verdict = failed,
     .message = "exit code mismatch for list_empty\n    actual: " + abort_code + "\n  expected: 0",
     .also = "the tool ended with " + abort_end + "; 0 bytes on stdout, 0 bytes on stderr\n",
     .absent = "byte sequences differ"},
    {.name = "list_empty_phrase_on_both_streams",
     .case_name = list_empty,
     .fault = "also_stdout",
     .verdict = failed,
     .message = "byte sequences differ at offset 0 (actual 16 bytes, expected 0 bytes)\n"
                "    actual: \"No live agents.\\n\"\n"
                "  expected: \"\"\n"
                "    actual bytes: [78, 111, 32, 108, 105, 118, 101, 32, 97, 103, 101, 110, 116, "
                "115, 46, 10]\n"
                "  expected bytes: []",
     .absent = "list_empty stderr should contain"},
    {.name = "list_empty_phrase_on_stdout",
     .case_name = list_empty,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "byte sequences differ at offset 0 (actual 16 bytes, expected 0 bytes)\n"
                "    actual: \"No live agents.\\n\"\n",
     .extent = Extent::start,
     .absent = "list_empty stderr should contain"},
    {.name = "list_empty_crlf_on_stdout",
     .case_name = list_empty,
     .fault = "crlf_stdout",
     .verdict = failed,
     .message = "byte sequences differ at offset 0 (actual 2 bytes, expected 0 bytes)\n"
                "    actual: \"\\r\\n\"\n"
                "  expected: \"\"\n"
                "    actual bytes: [13, 10]\n"
                "  expected bytes: []",
     .absent = "list_empty stderr should contain"},
    // A long difference is shown as a window, without the list of bytes.
    {.name = "list_empty_8_mib_on_stdout",
     .case_name = list_empty,
     .fault = "stdout_flood",
     .verdict = failed,
     .message = "byte sequences differ at offset 0 (actual 8388608 bytes, expected 0 bytes)\n"
                "    actual: \"....",
     .extent = Extent::start,
     .also = "\"...\n  expected: \"\"\n",
     .absent = "actual bytes:"},
    {.name = "list_empty_lower_case",
     .case_name = list_empty,
     .fault = "lower_case",
     .verdict = failed,
     .message = "list_empty stderr should contain 'No live agents.', got: no live agents.\n"},
    {.name = "list_empty_silent",
     .case_name = list_empty,
     .fault = "no_output",
     .verdict = failed,
     .message = "list_empty stderr should contain 'No live agents.', got: "},
    {.name = "list_empty_invalid_utf8_around_phrase",
     .case_name = list_empty,
     .fault = "utf8_around",
     .verdict = ok},
    // The invalid byte is shown as U+FFFD.
    {.name = "list_empty_invalid_utf8_in_phrase",
     .case_name = list_empty,
     .fault = "utf8_inside",
     .verdict = failed,
     .message = "list_empty stderr should contain 'No live agents.', got: No\uFFFDlive agents.\n"},
    {.name = "list_empty_8_mib_on_stderr",
     .case_name = list_empty,
     .fault = "stderr_flood",
     .verdict = ok},
    {.name = "list_empty_tool_reads_stdin",
     .case_name = list_empty,
     .fault = "reads_stdin",
     .verdict = ok},

    // ---- golden_list_psyches_empty: exit code, then the stderr phrase
    {.name = "list_psyches_exit_code",
     .case_name = list_psyches,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for list_psyches_empty\n    actual: 3\n  expected: 0",
     .absent = "list_psyches_empty stderr should contain"},
    {.name = "list_psyches_phrase_on_stdout",
     .case_name = list_psyches,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "list_psyches_empty stderr should contain 'No psyche agents.', got: "},
    {.name = "list_psyches_phrase_on_both_streams",
     .case_name = list_psyches,
     .fault = "also_stdout",
     .verdict = ok},
    {.name = "list_psyches_lower_case",
     .case_name = list_psyches,
     .fault = "lower_case",
     .verdict = failed,
     .message = "list_psyches_empty stderr should contain 'No psyche agents.', got: no psyche "
                "agents.\n"},

    // ---- golden_unknown_cmd: exit code 2, 'foobar', then usage unless it says "unrecognized"
    {.name = "unknown_cmd_exit_code",
     .case_name = unknown_cmd,
     .fault = "exit_code",
     .verdict = failed,
     .message = "unknown subcommand should exit with 2 (an error of the tool's command-line "
                "argument parser)\n    actual: 3\n  expected: 2",
     .absent = "unknown_cmd stderr"},
    {.name = "unknown_cmd_message_on_stdout",
     .case_name = unknown_cmd,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "unknown_cmd stderr should mention 'foobar', got: ",
     .absent = "usage info"},
    {.name = "unknown_cmd_subcommand_not_named",
     .case_name = unknown_cmd,
     .fault = "unknown_unnamed",
     .verdict = failed,
     .message = "unknown_cmd stderr should mention 'foobar', got: error: unrecognized "
                "subcommand\n\nUsage: kiv live <COMMAND>\n",
     .extent = Extent::start,
     .absent = "usage info"},
    {.name = "unknown_cmd_reworded_without_usage",
     .case_name = unknown_cmd,
     .fault = "unknown_no_usage",
     .verdict = failed,
     .message = "unknown_cmd stderr should contain usage info, got: error: unknown subcommand "
                "'foobar'\n"},
    {.name = "unknown_cmd_reworded_with_usage",
     .case_name = unknown_cmd,
     .fault = "unknown_reworded",
     .verdict = ok},
    // "unrecognized subcommand" spares the usage text, so its lower-case "usage" passes too.
    {.name = "unknown_cmd_lower_case",
     .case_name = unknown_cmd,
     .fault = "lower_case",
     .verdict = ok},

    // ---- golden_pulse_wait_too_short: exit code, then the stderr phrase
    {.name = "pulse_wait_exit_code",
     .case_name = pulse_wait,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for pulse_wait_too_short\n    actual: 3\n  expected: 1",
     .absent = "minimum period message"},
    {.name = "pulse_wait_lower_case",
     .case_name = pulse_wait,
     .fault = "lower_case",
     .verdict = failed,
     .message = "pulse_wait_too_short stderr should contain minimum period message, got: error: "
                "minimum pulse period is 60 seconds (got 10)\n"},
    {.name = "pulse_wait_message_on_stdout",
     .case_name = pulse_wait,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "pulse_wait_too_short stderr should contain minimum period message, got: "},

    // ---- golden_psyche_download_none: exit code, then NO-CONTEXT:testid on stderr
    {.name = "download_none_exit_code",
     .case_name = download_none,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for psyche_download_none\n    actual: 3\n  expected: 1",
     .absent = "should contain 'NO-CONTEXT:testid'"},
    {.name = "download_none_underscore_for_hyphen",
     .case_name = download_none,
     .fault = "swapped_dash",
     .verdict = failed,
     .message = "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: "
                "NO_CONTEXT:testid\n"},
    {.name = "download_none_blank_after_colon",
     .case_name = download_none,
     .fault = "blank_after_colon",
     .verdict = failed,
     .message = "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: "
                "NO-CONTEXT: testid\n"},
    {.name = "download_none_without_colon",
     .case_name = download_none,
     .fault = "no_colon",
     .verdict = failed,
     .message = "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: "
                "NO-CONTEXT testid\n"},
    {.name = "download_none_lower_case",
     .case_name = download_none,
     .fault = "lower_case",
     .verdict = failed,
     .message = "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: "
                "no-context:testid\n"},
    {.name = "download_none_message_on_stdout",
     .case_name = download_none,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: "},

    // ---- golden_clear_psyche_none: the exit code alone
    {.name = "clear_psyche_exit_code",
     .case_name = clear_psyche,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for clear_psyche_none\n    actual: 3\n  expected: 0"},
    {.name = "clear_psyche_silent", .case_name = clear_psyche, .fault = "no_output", .verdict = ok},

    // ---- golden_context_save: exit code, the file, its UTF-8, then the summary in it
    {.name = "context_save_exit_code",
     .case_name = context_save,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for context_save\n    actual: 3\n  expected: 0",
     .absent = "context-save should create"},
    {.name = "context_save_directly_under_qor_home",
     .case_name = context_save,
     .fault = "context_in_qor_root",
     .verdict = failed,
     .message = "context-save should create qor/psyches/tracked/testid.md",
     .also = "  .qor/testid.md (36 bytes)\n"},
    {.name = "context_save_under_home_kiv",
     .case_name = context_save,
     .fault = "context_in_kiv_home",
     .verdict = failed,
     .message = "context-save should create qor/psyches/tracked/testid.md",
     .also = "  .kiv/psyches/tracked/testid.md (36 bytes)\n"},
    {.name = "context_save_directory_named_like_the_file",
     .case_name = context_save,
     .fault = "context_as_directory",
     .verdict = failed,
     .message = directory_as_file,
     .absent = "context file should contain"},
    {.name = "context_save_not_utf8",
     .case_name = context_save,
     .fault = "context_not_utf8",
     .verdict = failed,
     .message = "stream did not contain valid UTF-8",
     .absent = "context file should contain"},
    {.name = "context_save_without_summary",
     .case_name = context_save,
     .fault = "context_without_summary",
     .verdict = failed,
     .message = "context file should contain 'inline-summary', got: # Context of testid\n\n"},
    {.name = "context_save_silent", .case_name = context_save, .fault = "no_output", .verdict = ok},

    // ---- golden_psyche_download_exists: exit code, then the context on stdout
    {.name = "download_exists_exit_code",
     .case_name = download_exists,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for psyche_download_exists\n    actual: 3\n  expected: 0",
     .absent = "stdout should contain"},
    {.name = "download_exists_context_on_stderr",
     .case_name = download_exists,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "psyche_download_exists stdout should contain 'test context', got: "},
    {.name = "download_exists_invalid_utf8_in_context",
     .case_name = download_exists,
     .fault = "utf8_inside",
     .verdict = failed,
     .message = "psyche_download_exists stdout should contain 'test context', got: "
                "test\uFFFDcontext"},
    {.name = "download_exists_invalid_utf8_around_context",
     .case_name = download_exists,
     .fault = "utf8_around",
     .verdict = ok},
    {.name = "download_exists_crlf",
     .case_name = download_exists,
     .fault = "crlf_stdout",
     .verdict = ok},
    {.name = "download_exists_8_mib_on_stdout",
     .case_name = download_exists,
     .fault = "stdout_flood",
     .verdict = ok},

    // ---- fork_no_context_exits_1: exit code 1, then NO_CONTEXT:ghost-src on stderr
    {.name = "fork_no_context_exit_code",
     .case_name = fork_no_context,
     .fault = "exit_code",
     .verdict = failed,
     .message = "values are not equal\n    actual: 3\n  expected: 1",
     .absent = "fork_no_context stderr"},
    {.name = "fork_no_context_hyphen_for_underscore",
     .case_name = fork_no_context,
     .fault = "swapped_dash",
     .verdict = failed,
     .message = "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: "
                "NO-CONTEXT:ghost-src\n"},
    {.name = "fork_no_context_blank_after_colon",
     .case_name = fork_no_context,
     .fault = "blank_after_colon",
     .verdict = failed,
     .message = "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: "
                "NO_CONTEXT: ghost-src\n"},
    {.name = "fork_no_context_lower_case",
     .case_name = fork_no_context,
     .fault = "lower_case",
     .verdict = failed,
     .message = "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: "
                "no_context:ghost-src\n"},
    {.name = "fork_no_context_message_on_stdout",
     .case_name = fork_no_context,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: "},

    // ---- fork_invalid_src_id_rejected: exit code 1, then INVALID_SRC: on stderr
    {.name = "fork_invalid_src_exit_code",
     .case_name = fork_invalid_src,
     .fault = "exit_code",
     .verdict = failed,
     .message = "values are not equal\n    actual: 3\n  expected: 1",
     .absent = "fork_invalid_src stderr"},
    {.name = "fork_invalid_src_without_colon",
     .case_name = fork_invalid_src,
     .fault = "no_colon",
     .verdict = failed,
     .message = "fork_invalid_src stderr should contain 'INVALID_SRC:', got: INVALID_SRC "
                "../etc/passwd\n"},
    {.name = "fork_invalid_src_hyphen_for_underscore",
     .case_name = fork_invalid_src,
     .fault = "swapped_dash",
     .verdict = failed,
     .message = "fork_invalid_src stderr should contain 'INVALID_SRC:', got: "
                "INVALID-SRC:../etc/passwd\n"},
    // The phrase ends at the colon, so a blank after it is no fault.
    {.name = "fork_invalid_src_blank_after_colon",
     .case_name = fork_invalid_src,
     .fault = "blank_after_colon",
     .verdict = ok},

    // ---- pick_spec_zero_agents_emits_prompt_new: exit 0 (stderr shown), JSON, kind, options
    {.name = "zero_agents_exit_code",
     .case_name = zero_agents,
     .fault = "exit_code",
     .verdict = failed,
     .message = "pick-spec should exit 0; stderr=\n    actual: 3\n  expected: 0",
     .absent = "invalid JSON"},
    {.name = "zero_agents_nonzero_exit_with_good_document",
     .case_name = zero_agents,
     .fault = "nonzero_with_reason",
     .verdict = failed,
     .message = "pick-spec should exit 0; stderr=error: agent registry is locked\n\n"
                "    actual: 1\n  expected: 0",
     .absent = "invalid JSON"},
    {.name = "zero_agents_log_line_before_json",
     .case_name = zero_agents,
     .fault = "log_before_json",
     .verdict = failed,
     .message = "invalid JSON: ",
     .extent = Extent::start,
     .also = " \u2014 stdout: LOG pick-spec: reading the agent registry\n{\"kind\":\"prompt-new\",",
     .absent = "values are not equal"},
    {.name = "zero_agents_second_document",
     .case_name = zero_agents,
     .fault = "second_document",
     .verdict = failed,
     .message = "invalid JSON: ",
     .extent = Extent::start,
     .also = "\"}]}\n{\"kind\":\"prompt-new\",",
     .absent = "values are not equal"},
    {.name = "zero_agents_empty_stdout",
     .case_name = zero_agents,
     .fault = "no_output",
     .verdict = failed,
     .message = "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - "
                "unexpected end of input; expected '[', '{', or a literal \u2014 stdout: ",
     .extent = Extent::start,
     .also = " \u2014 stdout: \nrerun: ",
     .absent = "values are not equal"},
    {.name = "zero_agents_document_on_stderr",
     .case_name = zero_agents,
     .fault = "wrong_stream",
     .verdict = failed,
     .message = "invalid JSON: ",
     .extent = Extent::start,
     .also = " \u2014 stdout: \nrerun: "},
    {.name = "zero_agents_blanks_around_document",
     .case_name = zero_agents,
     .fault = "padded_json",
     .verdict = ok},
    {.name = "zero_agents_crlf", .case_name = zero_agents, .fault = "crlf_stdout", .verdict = ok},
    {.name = "zero_agents_kind_with_underscore",
     .case_name = zero_agents,
     .fault = "kind_prompt_new",
     .verdict = failed,
     .message = "values are not equal\n    actual: String(\"prompt_new\")\n"
                "  expected: String(\"prompt-new\")",
     .absent = "options array"},
    {.name = "zero_agents_top_level_array",
     .case_name = zero_agents,
     .fault = "top_level_array",
     .verdict = failed,
     .message = "values are not equal\n    actual: Null\n  expected: String(\"prompt-new\")"},
    {.name = "zero_agents_options_object",
     .case_name = zero_agents,
     .fault = "options_object",
     .verdict = failed,
     .message = "options array",
     .absent = "top-3"},
    {.name = "zero_agents_four_options",
     .case_name = zero_agents,
     .fault = "four_options",
     .verdict = failed,
     .message = "prompt-new surfaces top-3 starters\n    actual: 4\n  expected: 3",
     .absent = "values are not equal"},
    {.name = "zero_agents_starters_reversed",
     .case_name = zero_agents,
     .fault = "options_reversed",
     .verdict = failed,
     .message = "values are not equal\n    actual: String(\"code-reviewer\")\n"
                "  expected: String(\"repo-bug-handler\")"},

    // ---- pick_spec_one_offline_agent_emits_auto: exit 0, JSON, kind, id
    {.name = "one_agent_exit_code",
     .case_name = one_agent,
     .fault = "exit_code",
     .verdict = failed,
     .message = "values are not equal\n    actual: 3\n  expected: 0",
     .absent = "valid JSON on auto"},
    {.name = "one_agent_nonzero_exit_with_good_document",
     .case_name = one_agent,
     .fault = "nonzero_with_reason",
     .verdict = failed,
     .message = "values are not equal\n    actual: 1\n  expected: 0"},
    {.name = "one_agent_log_line_before_json",
     .case_name = one_agent,
     .fault = "log_before_json",
     .verdict = failed,
     .message = "valid JSON on auto: ",
     .extent = Extent::start,
     .absent = "values are not equal"},
    // The byte-order mark is no white space: the reader must not skip it.
    {.name = "one_agent_byte_order_mark_before_json",
     .case_name = one_agent,
     .fault = "json_bom",
     .verdict = failed,
     .message =
         "valid JSON on auto: syntax error at byte 1: a byte-order mark (U+FEFF) is not JSON",
     .absent = "values are not equal"},
    {.name = "one_agent_second_document",
     .case_name = one_agent,
     .fault = "second_document",
     .verdict = failed,
     .message = "valid JSON on auto: ",
     .extent = Extent::start},
    {.name = "one_agent_empty_stdout",
     .case_name = one_agent,
     .fault = "no_output",
     .verdict = failed,
     .message = "valid JSON on auto: ",
     .extent = Extent::start},
    {.name = "one_agent_id_capitalized",
     .case_name = one_agent,
     .fault = "id_capitalized",
     .verdict = failed,
     .message =
         "values are not equal\n    actual: String(\"Doyle\")\n  expected: String(\"doyle\")"},
    {.name = "one_agent_id_as_number",
     .case_name = one_agent,
     .fault = "id_number",
     .verdict = failed,
     .message = "values are not equal\n    actual: Number(7)\n  expected: String(\"doyle\")"},
    {.name = "one_agent_blanks_around_document",
     .case_name = one_agent,
     .fault = "padded_json",
     .verdict = ok},

    // ---- pick_spec_three_offline_agents_emits_pick_sorted_by_recency
    {.name = "three_agents_exit_code",
     .case_name = three_agents,
     .fault = "exit_code",
     .verdict = failed,
     .message = "values are not equal\n    actual: 3\n  expected: 0",
     .absent = "valid JSON on pick"},
    {.name = "three_agents_log_line_before_json",
     .case_name = three_agents,
     .fault = "log_before_json",
     .verdict = failed,
     .message = "valid JSON on pick: ",
     .extent = Extent::start,
     .absent = "values are not equal"},
    {.name = "three_agents_in_file_order",
     .case_name = three_agents,
     .fault = "options_file_order",
     .verdict = failed,
     .message = "values are not equal\n    actual: String(\"deployah\")\n"
                "  expected: String(\"doyle\")",
     .absent = "description should end"},
    {.name = "three_agents_oldest_first",
     .case_name = three_agents,
     .fault = "options_reversed",
     .verdict = failed,
     .message = "values are not equal\n    actual: String(\"deployah\")\n"
                "  expected: String(\"doyle\")",
     .absent = "description should end"},
    {.name = "three_agents_second_and_third_swapped",
     .case_name = three_agents,
     .fault = "options_tail_swapped",
     .verdict = failed,
     .message = "values are not equal\n    actual: String(\"deployah\")\n"
                "  expected: String(\"todlando\")",
     .absent = "description should end"},
    {.name = "three_agents_third_renamed",
     .case_name = three_agents,
     .fault = "last_label_changed",
     .verdict = failed,
     .message = "values are not equal\n    actual: String(\"deploy-ah\")\n"
                "  expected: String(\"deployah\")",
     .absent = "description should end"},
    {.name = "three_agents_four_options",
     .case_name = three_agents,
     .fault = "four_options",
     .verdict = failed,
     .message = "values are not equal\n    actual: 4\n  expected: 3"},
    {.name = "three_agents_options_object",
     .case_name = three_agents,
     .fault = "options_object",
     .verdict = failed,
     .message = "options array"},
    {.name = "three_agents_description_full_stop",
     .case_name = three_agents,
     .fault = "description_full_stop",
     .verdict = failed,
     .message = "description should end with ' ago': last active 3 hours ago."},
    {.name = "three_agents_description_upper_case",
     .case_name = three_agents,
     .fault = "description_upper_ago",
     .verdict = failed,
     .message = "description should end with ' ago': last active 3 hours AGO"},
    {.name = "three_agents_description_null",
     .case_name = three_agents,
     .fault = "description_null",
     .verdict = failed,
     .message = "expected a value, found none",
     .absent = "description should end"},
    {.name = "three_agents_description_number",
     .case_name = three_agents,
     .fault = "description_number",
     .verdict = failed,
     .message = "expected a value, found none"},
    {.name = "three_agents_description_absent",
     .case_name = three_agents,
     .fault = "description_absent",
     .verdict = failed,
     .message = "expected a value, found none"},
    {.name = "three_agents_blanks_around_document",
     .case_name = three_agents,
     .fault = "padded_json",
     .verdict = ok},
    {.name = "three_agents_crlf", .case_name = three_agents, .fault = "crlf_stdout", .verdict = ok},

    // ---- pick_spec_resolve_invalid_id_returns_error: exit 0, JSON, kind, a text "error"
    {.name = "resolve_exit_code",
     .case_name = resolve,
     .fault = "exit_code",
     .verdict = failed,
     .message = "values are not equal\n    actual: 3\n  expected: 0",
     .absent = "valid JSON on resolve"},
    {.name = "resolve_second_document",
     .case_name = resolve,
     .fault = "second_document",
     .verdict = failed,
     .message = "valid JSON on resolve: ",
     .extent = Extent::start,
     .absent = "invalid id should set error field"},
    {.name = "resolve_error_null",
     .case_name = resolve,
     .fault = "error_null",
     .verdict = failed,
     .message = "invalid id should set error field; got Object {\"error\": Null, \"kind\": "
                "String(\"resolve\")}"},
    {.name = "resolve_error_false",
     .case_name = resolve,
     .fault = "error_false",
     .verdict = failed,
     .message = "invalid id should set error field; got Object {\"error\": Bool(false), \"kind\": "
                "String(\"resolve\")}"},
    {.name = "resolve_error_number",
     .case_name = resolve,
     .fault = "error_number",
     .verdict = failed,
     .message = "invalid id should set error field; got Object {\"error\": Number(1), \"kind\": "
                "String(\"resolve\")}"},
    {.name = "resolve_error_absent",
     .case_name = resolve,
     .fault = "error_absent",
     .verdict = failed,
     .message = "invalid id should set error field; got Object {\"kind\": String(\"resolve\")}"},
    // Any text will do as the error, even an empty one.
    {.name = "resolve_error_empty", .case_name = resolve, .fault = "error_empty", .verdict = ok},
    {.name = "resolve_tool_reads_stdin",
     .case_name = resolve,
     .fault = "reads_stdin",
     .verdict = ok},

    // ---- broken golden files, read by live_suite_broken_golden; the grammar of the number is
    // the fixtures' own unit test, one parse failure here shows it reaching the report
    // The stdout file is read only once the exit code matched.
    {.name = "golden_stdout_missing",
     .case_name = list_empty,
     .fault = "",
     .verdict = failed,
     .message = "Failed to read " + golden_dir + "list_empty.stdout: " + file_not_found,
     .absent = "list_empty stderr should contain",
     .golden = Golden::broken},
    {.name = "golden_stdout_missing_after_exit_code_mismatch",
     .case_name = list_empty,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for list_empty\n    actual: 3\n  expected: 0",
     .absent = "Failed to read",
     .golden = Golden::broken},
    {.name = "golden_exitcode_decimal",
     .case_name = list_psyches,
     .fault = "",
     .verdict = failed,
     .message = "invalid digit found in string",
     .golden = Golden::broken},
    {.name = "golden_exitcode_not_utf8",
     .case_name = clear_psyche,
     .fault = "",
     .verdict = failed,
     .message = "Failed to read " + golden_dir +
                "clear_psyche_none.exitcode: stream did not contain valid UTF-8",
     .golden = Golden::broken},
    {.name = "golden_exitcode_missing",
     .case_name = context_save,
     .fault = "",
     .verdict = failed,
     .message = "Failed to read " + golden_dir + "context_save.exitcode: " + file_not_found,
     .absent = "context-save should create",
     .golden = Golden::broken},
    {.name = "golden_exitcode_blanks_around_digit",
     .case_name = download_exists,
     .fault = "",
     .verdict = ok,
     .golden = Golden::broken},
    // Golden output is compared byte for byte, line ends included.
    {.name = "golden_stdout_crlf_good_tool",
     .case_name = list_empty,
     .fault = "",
     .verdict = failed,
     .message = "byte sequences differ at offset 0 (actual 0 bytes, expected 2 bytes)\n"
                "    actual: \"\"\n"
                "  expected: \"\\r\\n\"\n"
                "    actual bytes: []\n"
                "  expected bytes: [13, 10]",
     .absent = "exit code mismatch",
     .golden = Golden::crlf},
    {.name = "golden_stdout_crlf_crlf_tool",
     .case_name = list_empty,
     .fault = "crlf_stdout",
     .verdict = ok,
     .golden = Golden::crlf},
    {.name = "golden_exitcode_crlf_exit_code_mismatch",
     .case_name = list_empty,
     .fault = "exit_code",
     .verdict = failed,
     .message = "exit code mismatch for list_empty\n    actual: 3\n  expected: 0",
     .golden = Golden::crlf},
};

// Lets gtest print a row by its name.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// Golden::project leaves the switch to reach the shared return, giving the project suite.
const char* suite_of(Golden golden) {
  switch (golden) {
    case Golden::broken:
      return fault_paths::broken_golden_suite;
    case Golden::crlf:
      return fault_paths::crlf_golden_suite;
    case Golden::project:
      break;
  }
  return fault_paths::live_suite;
}

// Project rows have no root; none of their messages holds "{root}", which occurs only in
// golden_dir.
std::string_view root_of(Golden golden) {
  switch (golden) {
    case Golden::broken:
      return fault_paths::broken_golden_root;
    case Golden::crlf:
      return fault_paths::crlf_golden_root;
    case Golden::project:
      break;
  }
  return {};
}

// The verdict on `case_name` as the report of a run of that case alone shows it.
void expect_report(const SuiteRun& run, std::string_view case_name, Verdict verdict,
                   std::string_view message, Extent extent) {
  // A string copy, so it can be joined with the "+" operator below.
  const std::string name(case_name);
  // Proves one_case_args narrowed the run to a single case.
  EXPECT_THAT(run.out, HasSubstr("\nrunning 1 test\n"));
  // The whole report goes to stdout; any text on the suite's stderr fails the row.
  EXPECT_EQ(run.err, "");
  // A passing case: status 0, an ok line, and no failure block.
  if (verdict == Verdict::ok) {
    // Prints the report when the status is wrong, so the cause shows in the gtest output.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("test " + name + " ... ok\n"));
    // "\n---- " opens a failure block in the report; none may appear when the case passes.
    EXPECT_THAT(run.out, Not(HasSubstr("\n---- ")));
    return;
  }
  // A failing run ends with status 101, and the case's line must say FAILED.
  EXPECT_EQ(run.status, 101);
  EXPECT_THAT(run.out, HasSubstr("test " + name + " ... FAILED\n"));
  // The failure block of this case, parsed from the report; when there is none the assertion stops
  // the row, and it prints the whole report.
  auto failure = reported_failure(run.out, case_name);
  ASSERT_TRUE(failure) << "no failure block for " << name << " in:\n" << run.out;
  // The failure must be raised from within the case's own source file, not from shared code
  // elsewhere.
  EXPECT_TRUE(is_location_in(failure->location, suite_case(case_name).source)) << failure->location;
  // Only the message part is compared; the location was checked above.
  if (extent == Extent::whole) {
    EXPECT_EQ(failure->message, message);
  } else {
    EXPECT_THAT(failure->message, StartsWith(std::string(message)));
  }
}

// Turns a log into sorted lines, so runs that write in any order compare equal. getline drops the
// line ends, and a final "\n" adds no empty line: "b\na\n" gives {"a", "b"}.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Parameterised over rows.
class FaultTable : public ::testing::TestWithParam<Row> {};

// Runs one case with one fault and checks the log, the verdict with its message, what else must or
// must not appear, and that nothing is left behind.
TEST_P(FaultTable, SuiteGivesTheExpectedVerdictAndMessage) {
  const Row& row = GetParam();
  // A string copy of the root, which is empty for project rows.
  const std::string root(root_of(row.golden));
  // An empty fault runs fake_kiv without one, as the broken and crlf rows do to test the golden
  // files alone.
  SuiteRun run = run_suite({.suite = suite_of(row.golden),
                            .args = one_case_args(row.case_name),
                            .tool = Tool::fake,
                            .fault = std::string(row.fault)});
  // fake_kiv ran once, for this case, and found its sandbox as promised.
  EXPECT_EQ(run.log, "ran: " + std::string(suite_case(row.case_name).command_line) + "\n");
  // The message with the golden root put in for {root}, so paths in the broken rows match the
  // platform's own form.
  expect_report(run, row.case_name, row.verdict, with_root(row.message, root), row.extent);
  // Searched in the whole report, not only in the failure block; the crash rows use this for the
  // summary line about how the tool ended.
  if (!row.also.empty()) {
    EXPECT_THAT(run.out, HasSubstr(row.also));
  }
  // Text that a later check would print; its absence shows the case stopped at its first failing
  // check.
  if (!row.absent.empty()) {
    EXPECT_THAT(run.out, Not(HasSubstr(std::string(row.absent))));
  }
  // The run must report nothing left behind, whatever fault was active.
  EXPECT_THAT(run.left_behind, IsEmpty());
}

// Test names come from row.name, which therefore must be unique.
INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// Keeps the order of the list, so the comparison at 1402 checks order as well as membership.
std::vector<std::string> names_of(const std::vector<SuiteCase>& cases) {
  std::vector<std::string> names;
  for (const auto& known : cases) {
    names.push_back(known.name);
  }
  return names;
}

// fake_kiv answers every case that the suite lists, and no other; the rows below are taken from
// the suite's listing.
TEST(SuiteCases, FakeKivKnowsEveryCaseTheSuiteLists) {
  // Without this, two empty lists would compare equal, and the suites built from suite_cases()
  // would have no instances.
  EXPECT_THAT(names_of(suite_cases()), Not(IsEmpty()));
  // Both the cases fake_kiv knows and the ones the suite lists, compared name by name and in
  // order.
  EXPECT_EQ(names_of(known_cases()), names_of(suite_cases()));
}

// Without a fault every case passes against fake_kiv, whose checks prove the sandbox right.
class WellBehavedTool : public ::testing::TestWithParam<SuiteCase> {};

// Every case alone, run without a fault, must pass and log its own command line once.
TEST_P(WellBehavedTool, CasePasses) {
  const SuiteCase& known = GetParam();
  // Every option other than args is left at its default, and the log check shows the default tool
  // writes fake_kiv's log.
  SuiteRun run = run_suite({.args = one_case_args(known.name)});
  EXPECT_EQ(run.log, "ran: " + std::string(known.command_line) + "\n");
  // With a passing verdict, the message and extent are not read.
  expect_report(run, known.name, Verdict::ok, {}, Extent::whole);
  EXPECT_THAT(run.left_behind, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WellBehavedTool, ::testing::ValuesIn(suite_cases()),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) {
                           return std::string(info.param.name);
                         });

// A tool that cannot be started fails every case with the case's own run message.
class UnstartableTool : public ::testing::TestWithParam<std::tuple<Tool, SuiteCase>> {};

// The log stays empty, since no tool ran; the failure message is the case's run message and the
// text of a missing file, for an empty path and a missing file alike.
TEST_P(UnstartableTool, CaseFailsWithItsRunMessage) {
  const auto& [tool, known] = GetParam();
  SuiteRun run = run_suite({.args = one_case_args(known.name), .tool = tool});
  EXPECT_EQ(run.log, "");
  expect_report(run, known.name, Verdict::failed,
                std::string(known.run_message) + ": " + file_not_found, Extent::whole);
  EXPECT_THAT(run.left_behind, IsEmpty());
}

// Each case runs once with an empty path and once with a missing file; the prefix keeps the names
// apart, as in empty_path_golden_list_empty and missing_file_golden_list_empty.
INSTANTIATE_TEST_SUITE_P(Cases, UnstartableTool,
                         ::testing::Combine(::testing::Values(Tool::empty, Tool::missing),
                                            ::testing::ValuesIn(suite_cases())),
                         [](const ::testing::TestParamInfo<std::tuple<Tool, SuiteCase>>& info) {
                           // The prefix is chosen from the tool, the rest is the case name.
                           return std::string(std::get<0>(info.param) == Tool::empty
                                                  ? "empty_path_"
                                                  : "missing_file_") +
                                  std::string(std::get<1>(info.param).name);
                         });

// Whole runs of the suite against a tool that behaves well, however it is reached.
struct WholeRun {
  // Becomes the test name.
  std::string_view name;
  // The tool the suite runs, reached by the path this variant names.
  Tool tool;
  // Extra arguments for the suite; --test-threads sets how many cases run at once.
  std::vector<std::string> args;
  // How the temporary directory handed to the suite is named.
  TempDirName temp_dir = TempDirName::plain;
};

// Each variant runs the whole suite once.
const WholeRun whole_runs[] = {
    {.name = "fake_kiv", .tool = Tool::fake, .args = {"--test-threads", "1"}},
    // Several cases at once must not disturb each other's sandboxes.
    {.name = "fake_kiv_in_parallel", .tool = Tool::fake, .args = {"--test-threads", "4"}},
    {.name = "bundled_kiv", .tool = Tool::bundled, .args = {"--test-threads", "1"}},
    // fake_kiv checks that the settings file holds the path with forward slashes.
    {.name = "path_with_blank_and_backslash",
     .tool = Tool::spaced,
     .args = {"--test-threads", "1"}},
    {.name = "relative_path", .tool = Tool::relative, .args = {"--test-threads", "1"}},
#ifndef _WIN32
    // The settings file stays valid JSON: fake_kiv checks the quote and the tab escaped. Windows
    // file names hold neither.
    {.name = "path_with_quote_and_tab", .tool = Tool::quoted, .args = {"--test-threads", "1"}},
#endif
    // The sandbox paths handed to the tool are absolute even when TMPDIR (TMP on Windows) is not,
    // so they name the home from the project directory too.
    {.name = "relative_temp_dir",
     .tool = Tool::fake,
     .args = {"--test-threads", "1"},
     .temp_dir = TempDirName::relative},
#ifndef _WIN32
    // TMPDIR is a path: one that is not UTF-8 still names where the sandboxes go. Windows paths
    // are UTF-16, so every one of them is Unicode.
    {.name = "temp_dir_not_utf8",
     .tool = Tool::fake,
     .args = {"--test-threads", "1"},
     .temp_dir = TempDirName::not_utf8},
#endif
};

// Lets gtest print a run by its name.
void PrintTo(const WholeRun& whole, std::ostream* out) {
  *out << whole.name;
}

// Parameterised over whole_runs.
class WholeSuite : public ::testing::TestWithParam<WholeRun> {};

// The whole suite must pass, with every case counted in the report, each logged once when the tool
// logs, and nothing left behind.
TEST_P(WholeSuite, AllCasesPass) {
  const WholeRun& whole = GetParam();
  // Each variant sets the arguments, the tool and the temporary directory; the fault stays at its
  // default.
  SuiteRun run = run_suite({.args = whole.args, .tool = whole.tool, .temp_dir = whole.temp_dir});
  EXPECT_EQ(run.status, 0) << run.out;
  // The number of cases the suite lists, which the "running" line and the result line must both
  // show.
  const std::string count = std::to_string(suite_cases().size());
  EXPECT_THAT(run.out, HasSubstr("\nrunning " + count + " tests\n"));
  // Checks both the passed count and that none failed.
  EXPECT_THAT(run.out, HasSubstr("\ntest result: ok. " + count + " passed; 0 failed;"));
  std::vector<std::string> expected_log;
  // The bundled tool writes no log, so its expected log stays empty; every other tool must log one
  // line per case.
  if (whole.tool != Tool::bundled) {
    for (const SuiteCase& known : suite_cases()) {
      expected_log.push_back("ran: " + std::string(known.command_line));
    }
    // Sorted because parallel runs finish in any order; sorted_lines sorts the actual log the same
    // way.
    std::sort(expected_log.begin(), expected_log.end());
  }
  // Compared as sorted lists, so each case must appear exactly once, in any order.
  EXPECT_EQ(sorted_lines(run.log), expected_log);
  // A whole run, parallel runs included, must leave nothing behind.
  EXPECT_THAT(run.left_behind, IsEmpty());
}

// Names each whole run after its name field.
std::string whole_run_name(const ::testing::TestParamInfo<WholeRun>& info) {
  return std::string(info.param.name);
}

// The variants are named by whole_run_name.
INSTANTIATE_TEST_SUITE_P(Tools, WholeSuite, ::testing::ValuesIn(whole_runs), whole_run_name);

}  // namespace
}  // namespace faults
