/*
 * Runs "kiv live <subcommand>" invocations. run checks the leading "live" word, finds the
 * subcommand in kCommands and hands the remaining arguments to its handler. Handlers check
 * argument counts and ids before they build a ContextStore from the environment, or they build
 * pick-spec JSON from a registry file read relative to the working directory. Data goes to stdout
 * and messages go to stderr through report. main turns a UsageError into exit 2 with the usage
 * text, turns any other exception into exit 1, and also exits 1 when the final stdout flush fails.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context_store.hpp"
#include "ids.hpp"
#include "pick_spec.hpp"
#include "portable.hpp"

namespace {

// Printed alone for a bare invocation, and after the error line of every UsageError.
constexpr std::string_view kUsage =
    "Usage: kiv live <COMMAND>\n"
    "\n"
    "Commands: list, list-psyches, pulse-wait, psyche-download, clear-psyche, context-save, fork, "
    "pick-spec\n";

// Below this, pulse-wait exits 1, while text that is not a number exits 2; for example "59" gives
// 1 and "abc" gives 2.
constexpr long long kMinimumPulseSeconds = 60;

// Command-line mistakes share one exit code and always end with the usage text.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Args = std::span<const std::string>;

// A handler can index args freely once this returns, because any other count throws. names is used
// only when count is nonzero; for example, fork with one argument gives "'fork' expects SRC NEW".
void expect_arguments(Args args, std::size_t count, std::string_view command,
                      std::string_view names) {
  if (args.size() == count) {
    return;
  }
  const std::string quoted = "'" + std::string(command) + "'";
  throw UsageError(count == 0 ? quoted + " takes no arguments"
                              : quoted + " expects " + std::string(names));
}

// Used for success lines as well as errors, so stdout carries only data such as ids, context bytes
// or JSON.
int report(std::string_view line, int exit_code) {
  std::cerr << line << '\n';
  return exit_code;
}

// A fresh store per call, so the data home is resolved only after argument and id checks have
// passed.
kiv::ContextStore store() {
  return kiv::ContextStore::from_environment();
}

// An empty list puts its message on stderr and still exits 0, so a script reading stdout sees no
// ids at all.
int print_ids(const std::vector<std::string>& ids, std::string_view none_message) {
  if (ids.empty()) {
    return report(none_message, 0);
  }
  for (const std::string& id : ids) {
    std::cout << id << '\n';
  }
  return 0;
}

// The output must stay valid JSON even if an argument is not valid UTF-8.
int print_json(const nlohmann::ordered_json& document) {
  std::cout << document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << '\n';
  return 0;
}

// The whole text must be consumed, so "90s", " 90" and "" all give nullopt. A leading minus is
// accepted, which leaves negatives to the minimum check. Values beyond long long fail with
// result_out_of_range.
std::optional<long long> parse_decimal(std::string_view text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

// Sleeping in bounded slices keeps huge periods from overflowing the clock's tick count.
void sleep_seconds(long long seconds) {
  // For example, 7200 seconds becomes two 3600-second sleeps, and 90 becomes a single 90-second
  // sleep.
  constexpr long long kSlice = 3600;
  while (seconds > 0) {
    const long long slice = std::min(seconds, kSlice);
    std::this_thread::sleep_for(std::chrono::seconds(slice));
    seconds -= slice;
  }
}

int run_list(Args args) {
  expect_arguments(args, 0, "list", "");
  return print_ids(store().live_agents(), "No live agents.");
}

int run_list_psyches(Args args) {
  expect_arguments(args, 0, "list-psyches", "");
  return print_ids(store().psyche_agents(), "No psyche agents.");
}

int run_pulse_wait(Args args) {
  expect_arguments(args, 1, "pulse-wait", "SECONDS");
  const auto seconds = parse_decimal(args[0]);
  if (!seconds) {
    return report("error: invalid pulse period '" + args[0] + "'", 2);
  }
  if (*seconds < kMinimumPulseSeconds) {
    return report(
        "error: Minimum pulse period is 60 seconds (got " + std::to_string(*seconds) + ")", 1);
  }
  sleep_seconds(*seconds);
  return 0;
}

int run_psyche_download(Args args) {
  expect_arguments(args, 1, "psyche-download", "ID");
  const std::string& id = args[0];
  if (!kiv::is_valid_id(id)) {
    // Prefixed tokens such as INVALID_ID: and NO-CONTEXT: keep failures easy to match on stderr.
    return report("INVALID_ID:" + id, 1);
  }
  const auto context = store().read_context(id);
  if (!context) {
    return report("NO-CONTEXT:" + id, 1);
  }
  // Written as raw bytes with no newline added. Binary stdio keeps them unchanged on Windows too.
  std::cout.write(context->data(), static_cast<std::streamsize>(context->size()));
  return 0;
}

int run_clear_psyche(Args args) {
  expect_arguments(args, 1, "clear-psyche", "ID");
  const std::string& id = args[0];
  if (!kiv::is_valid_id(id)) {
    return report("INVALID_ID:" + id, 1);
  }
  // Both outcomes exit 0; having nothing to clear is not a failure.
  if (store().clear_context(id)) {
    return report("Cleared context of " + id + ".", 0);
  }
  return report("Nothing to clear for " + id + ".", 0);
}

int run_context_save(Args args) {
  expect_arguments(args, 2, "context-save", "ID SUMMARY");
  const std::string& id = args[0];
  if (!kiv::is_valid_id(id)) {
    return report("INVALID_ID:" + id, 1);
  }
  store().save_context(id, args[1]);
  return report("Saved context of " + id + ".", 0);
}

int run_fork(Args args) {
  expect_arguments(args, 2, "fork", "SRC NEW");
  const std::string& source = args[0];
  const std::string& target = args[1];
  if (!kiv::is_valid_id(source)) {
    return report("INVALID_SRC:" + source, 1);
  }
  if (!kiv::is_valid_id(target)) {
    return report("INVALID_NEW:" + target, 1);
  }
  // Each of the three outcomes is handled; only forked falls through to the success line.
  switch (store().fork_context(source, target)) {
    case kiv::ForkOutcome::source_missing:
      return report("NO_CONTEXT:" + source, 1);
    case kiv::ForkOutcome::target_exists:
      return report("EXISTS:" + target, 1);
    case kiv::ForkOutcome::forked:
      break;
  }
  return report("Forked " + source + " into " + target + ".", 0);
}

// Relative to the current working directory, not the data home, and read again on each call.
std::vector<kiv::RegistryEntry> registry() {
  return kiv::load_registry(std::filesystem::path(".varnel") / "LIVE_AGENT_IDS.json");
}

// Truncated to whole seconds to match the resolution of registry stamps.
std::chrono::sys_seconds now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

int run_resolve(const std::string& id) {
  if (!kiv::is_valid_id(id)) {
    // An invalid id still yields JSON on stdout with exit 0, and the registry is not read at all.
    return print_json(kiv::invalid_resolve_document(id));
  }
  return print_json(kiv::resolve_document(id, registry()));
}

int run_pick_spec(Args args) {
  if (args.empty()) {
    return print_json(kiv::pick_document(registry(), now()));
  }
  // Only the exact form "--resolve ID" is accepted; any other argument list is a usage error.
  if (args.size() == 2 && args[0] == "--resolve") {
    return run_resolve(args[1]);
  }
  throw UsageError("'pick-spec' expects no arguments or --resolve ID");
}

// Every handler receives only the arguments that follow the subcommand name.
struct Command {
  std::string_view name;
  int (*run)(Args);
};

constexpr std::array kCommands{
    Command{"list", run_list},
    Command{"list-psyches", run_list_psyches},
    Command{"pulse-wait", run_pulse_wait},
    Command{"psyche-download", run_psyche_download},
    Command{"clear-psyche", run_clear_psyche},
    Command{"context-save", run_context_save},
    Command{"fork", run_fork},
    Command{"pick-spec", run_pick_spec},
};

int run(Args args) {
  // A bare "kiv" prints usage with exit 2 but no "error:" line, unlike a UsageError.
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (args[0] != "live") {
    throw UsageError("unrecognized command '" + args[0] + "'");
  }
  if (args.size() < 2) {
    throw UsageError("missing subcommand");
  }
  const auto command = std::find_if(kCommands.begin(), kCommands.end(),
                                    [&args](const Command& c) { return c.name == args[1]; });
  if (command == kCommands.end()) {
    throw UsageError("unrecognized subcommand '" + args[1] + "'");
  }
  // subspan(2) drops "live" and the subcommand name.
  return command->run(args.subspan(2));
}

// A closed or full stdout must not turn into a silent success.
int checked_stdout(int exit_code) {
  // A write that failed earlier leaves the stream failed too, so this also catches errors before
  // the final flush.
  if (!std::cout.flush()) {
    return report("error: stdout: write failed", 1);
  }
  return exit_code;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Must come before any output, or Windows would translate newlines in what was already written.
  kiv::use_binary_stdio();
  try {
    // argv[0] is skipped, so args[0] is the first user word.
    const std::vector<std::string> args(argv + 1, argv + argc);
    return checked_stdout(run(args));
  } catch (const UsageError& error) {
    std::cerr << "error: " << error.what() << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    // FileSystemError and RegistryError end here as a single "error:" line with exit 1.
    return report("error: " + std::string(error.what()), 1);
  } catch (...) {
    return report("error: unexpected failure", 1);
  }
}
