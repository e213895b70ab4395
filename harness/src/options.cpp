#include "options.hpp"

#include <charconv>
#include <functional>
#include <string_view>

namespace harness {
namespace {

using Error = std::string;

std::optional<Error> set_threads(Options& options, std::string_view value) {
  unsigned threads = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
  if (error != std::errc() || end != value.data() + value.size() || threads == 0) {
    return "argument for --test-threads must be a number > 0 (got '" + std::string(value) + "')";
  }
  options.test_threads = threads;
  return std::nullopt;
}

std::optional<Error> set_format(Options& options, std::string_view value) {
  if (value == "pretty") {
    options.format = Format::pretty;
  } else if (value == "terse") {
    options.format = Format::terse;
  } else if (value == "json") {
    options.format = Format::json;
  } else if (value == "junit") {
    options.format = Format::junit;
  } else {
    return "argument for --format must be pretty, terse, json, or junit (was " +
           std::string(value) + ")";
  }
  return std::nullopt;
}

std::optional<Error> set_color(Options& options, std::string_view value) {
  if (value == "auto") {
    options.color = ColorChoice::automatic;
  } else if (value == "always") {
    options.color = ColorChoice::always;
  } else if (value == "never") {
    options.color = ColorChoice::never;
  } else {
    return "argument for --color must be auto, always, or never (was " + std::string(value) + ")";
  }
  return std::nullopt;
}

// A week: far beyond any run, and far below what a deadline on the steady clock can hold.
constexpr long long longest_timeout_seconds = 7 * 24 * 60 * 60;

std::optional<Error> set_timeout(Options& options, std::string_view value) {
  long long seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || seconds <= 0 ||
      seconds > longest_timeout_seconds) {
    return "argument for --timeout must be a whole number of seconds from 1 to " +
           std::to_string(longest_timeout_seconds) + " (got '" + std::string(value) + "')";
  }
  options.timeout = std::chrono::seconds(seconds);
  return std::nullopt;
}

std::optional<Error> set_junit_path(Options& options, std::string_view value) {
  if (value.empty()) {
    return "argument for --junit must be a file path";
  }
  options.junit_path = std::string(value);
  return std::nullopt;
}

std::optional<Error> add_skip(Options& options, std::string_view value) {
  options.skips.emplace_back(value);
  return std::nullopt;
}

struct Flag {
  std::string_view name;
  void (*apply)(Options&);
};

struct ValueOption {
  std::string_view name;
  std::optional<Error> (*apply)(Options&, std::string_view);
};

const Flag flags[] = {
    {"--exact", [](Options& o) { o.exact = true; }},
    {"--list", [](Options& o) { o.list = true; }},
    {"--nocapture", [](Options& o) { o.nocapture = true; }},
    {"--show-output", [](Options& o) { o.show_output = true; }},
    {"--ignored", [](Options& o) { o.ignored = IgnoredMode::only; }},
    {"--include-ignored", [](Options& o) { o.ignored = IgnoredMode::include; }},
    {"-q", [](Options& o) { o.format = Format::terse; }},
    {"--quiet", [](Options& o) { o.format = Format::terse; }},
    {"-h", [](Options& o) { o.help = true; }},
    {"--help", [](Options& o) { o.help = true; }},
};

const ValueOption value_options[] = {
    {"--test-threads", set_threads}, {"--format", set_format},
    {"--color", set_color},          {"--skip", add_skip},
    {"--timeout", set_timeout},      {"--junit", set_junit_path},
};

const ValueOption* find_value_option(std::string_view name) {
  for (const auto& option : value_options) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

const Flag* find_flag(std::string_view name) {
  for (const auto& flag : flags) {
    if (flag.name == name) {
      return &flag;
    }
  }
  return nullptr;
}

constexpr const char* option_help =
    "\n"
    "Runs every case whose name contains one of the FILTERS (all cases when none is given).\n"
    "\n"
    "Options:\n"
    "    --exact             filters and --skip match whole case names\n"
    "    --skip PATTERN      leave out cases whose name contains PATTERN (repeatable)\n"
    "    --list              list the chosen cases instead of running them\n"
    "    --test-threads N    run at most N cases at once (default: number of processors)\n"
    "    --format pretty|terse|json|junit\n"
    "                        layout of the report (default: pretty); json: one event per\n"
    "                        line; junit: one JUnit XML document\n"
    "    --junit PATH        also write the JUnit XML report to PATH\n"
    "    --timeout SECONDS   kill a process that a case runs, with everything it started,\n"
    "                        after SECONDS and fail the case (default: no limit)\n"
    "    -q, --quiet         same as --format terse\n"
    "    --nocapture         let the cases' own output through as it is written\n"
    "    --show-output       show the captured output of passing cases too\n"
    "    --color auto|always|never\n"
    "                        colour the verdicts (auto: on a terminal, unless NO_COLOR is set)\n"
    "    --ignored           run only the ignored cases\n"
    "    --include-ignored   run the ignored cases too\n"
    "    -h, --help          show this help\n";

}  // namespace

std::string usage_text(std::string_view program) {
  return "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n" + option_help;
}

std::variant<Options, std::string> parse_options(std::span<const char* const> args) {
  Options options;
  bool only_filters = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (only_filters || arg.empty() || arg.front() != '-') {
      options.filters.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_filters = true;
      continue;
    }
    if (const Flag* flag = find_flag(arg)) {
      flag->apply(options);
      continue;
    }
    auto equals = arg.find('=');
    std::string_view name = arg.substr(0, equals);
    const ValueOption* option = find_value_option(name);
    if (option == nullptr) {
      return "unrecognized option '" + std::string(arg) + "'";
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return "option '" + std::string(name) + "' requires an argument";
    }
    if (auto error = option->apply(options, value)) {
      return *error;
    }
  }
  return options;
}

}  // namespace harness
