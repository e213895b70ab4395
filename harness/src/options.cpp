/*
 * Turns the command-line arguments into Options and builds the help text. parse_options reads the
 * arguments once, left to right. Text that does not start with '-', and everything after "--",
 * becomes a filter. An argument that matches a flag exactly runs that flag's setter; otherwise the
 * part before the first '=' is looked up in value_options, and its setter gets the text after '='
 * or the next argument. Setters return an error text instead of throwing, and the first error ends
 * parsing.
 */
#include "options.hpp"

#include <charconv>
#include <functional>
#include <string_view>

#include "report.hpp"

namespace harness {
namespace {

using Error = std::string;

// from_chars must use up the whole value, so "4x" fails the end check. For an unsigned target,
// "-1" and "+4" are not numbers, and "0" is refused separately.
std::optional<Error> set_threads(Options& options, std::string_view value) {
  unsigned threads = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
  if (error != std::errc() || end != value.data() + value.size() || threads == 0) {
    return "argument for --test-threads must be a number > 0 (got '" + std::string(value) + "')";
  }
  options.test_threads = threads;
  return std::nullopt;
}

// Names match exactly and case-sensitively; on a miss the error lists every name in table order.
std::optional<Error> set_format(Options& options, std::string_view value) {
  for (const auto& format : report_formats()) {
    if (format.name == value) {
      options.format = format.format;
      return std::nullopt;
    }
  }
  std::string names;
  for (std::size_t at = 0; at < report_formats().size(); ++at) {
    if (at > 0) {
      // With the four formats, entries 1 and 2 get ", " and the last gets ", or ", giving "pretty,
      // terse, json, or junit".
      names += at + 1 == report_formats().size() ? ", or " : ", ";
    }
    names += report_formats()[at].name;
  }
  return "argument for --format must be " + names + " (was " + std::string(value) + ")";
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

// Read as signed, so "-5" parses and then fails the range check. A value beyond long long fails in
// from_chars, and anything outside 1 to 604800 is refused.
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

// An option that takes no value. Flags apply in order, so a later --ignored or --include-ignored
// replaces an earlier one, and -q and --format override each other by position.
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

// Each setter gets the raw value text and reports its own error. A repeated option is applied
// again, so the last value wins, except --skip, which adds a pattern each time.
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

// Where an option's text starts, and how far its lines reach.
constexpr std::size_t help_indent = 24;
constexpr std::size_t help_width = 84;

// `text` in lines of at most help_width columns, each indented to help_indent.
std::string wrapped_help(std::string_view text) {
  std::string lines;
  std::size_t line_start = 0;
  while (!text.empty()) {
    auto word_end = text.find(' ');
    std::string_view word = text.substr(0, word_end);
    bool first = lines.size() == line_start;
    // The width counts from line_start, so it includes the indent, and the +1 is the separating
    // space. With 24 + 50 = 74 columns used, a 10-character word needs 85 and goes to a new line.
    // The first word of a line skips this check, so a word wider than 60 columns stays whole.
    if (!first && lines.size() - line_start + 1 + word.size() > help_width) {
      lines += "\n";
      line_start = lines.size();
      first = true;
    }
    if (first) {
      lines.append(help_indent, ' ');
    } else {
      lines += ' ';
    }
    lines += word;
    text.remove_prefix(word_end == std::string_view::npos ? text.size() : word_end + 1);
  }
  return lines + "\n";
}

// The lines of --format: the names, the default and what each format says of itself.
std::string format_help() {
  std::string names;
  std::string text = "layout of the report (default: ";
  // The default comes from a default-constructed Options, so the help follows any change of the
  // default there.
  text += report_format(Options().format).name;
  text += ')';
  for (const auto& format : report_formats()) {
    if (!names.empty()) {
      names += '|';
    }
    names += format.name;
    // Only formats with help text add a clause, such as "; json: one event per line"; the others
    // appear only in the name list.
    if (!format.help.empty()) {
      text.append("; ").append(format.name).append(": ").append(format.help);
    }
  }
  std::string lines = "    --format ";
  lines.append(names).append("\n").append(wrapped_help(text));
  return lines;
}

constexpr const char* filters_help =
    "\n"
    "Runs every case whose name contains one of the FILTERS (all cases when none is given).\n"
    "\n"
    "Options:\n"
    "    --exact             filters and --skip match whole case names\n"
    "    --skip PATTERN      leave out cases whose name contains PATTERN (repeatable)\n"
    "    --list              list the chosen cases instead of running them\n"
    "    --test-threads N    run at most N cases at once (default: number of processors)\n";

constexpr const char* other_options_help =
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
  std::string text = "Usage: ";
  text.append(program).append(" [OPTIONS] [FILTERS...]\n").append(filters_help);
  return text.append(format_help()).append(other_options_help);
}

std::variant<Options, std::string> parse_options(std::span<const char* const> args) {
  Options options;
  bool only_filters = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An empty argument becomes a filter. A lone "-" starts with '-' and matches no option, so it
    // is reported as unrecognized.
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
    // Splits at the first '=': "--skip=a=b" gives the name "--skip" and the value "a=b".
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
      // The next argument is taken as the value whatever it looks like, so "--skip --exact" skips
      // cases containing "--exact". ++i keeps it from being read again.
      value = args[++i];
    } else {
      return "option '" + std::string(name) + "' requires an argument";
    }
    // The first bad value ends parsing, and the options gathered so far are dropped.
    if (auto error = option->apply(options, value)) {
      return *error;
    }
  }
  return options;
}

}  // namespace harness
