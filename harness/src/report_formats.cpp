/*
 * Holds the one table of report formats, in the order the help text names them, that option
 * parsing, the help text and the runner look up. The adapters give every factory the same
 * signature; json and junit ignore the console style, and junit uses the program name as its suite
 * name.
 */
#include <algorithm>
#include <array>

#include "report.hpp"

namespace harness {
namespace {

std::unique_ptr<Reporter> pretty(std::ostream& out, ConsoleStyle style, std::string_view) {
  return make_pretty_reporter(out, style);
}

std::unique_ptr<Reporter> terse(std::ostream& out, ConsoleStyle style, std::string_view) {
  return make_terse_reporter(out, style);
}

std::unique_ptr<Reporter> json(std::ostream& out, ConsoleStyle, std::string_view) {
  return make_json_reporter(out);
}

std::unique_ptr<Reporter> junit(std::ostream& out, ConsoleStyle, std::string_view program) {
  return make_junit_reporter(out, std::string(program));
}

constexpr std::array formats{
    ReportFormat{Format::pretty, "pretty", "", false, pretty},
    ReportFormat{Format::terse, "terse", "", false, terse},
    ReportFormat{Format::json, "json", "one event per line", true, json},
    ReportFormat{Format::junit, "junit", "one JUnit XML document", true, junit},
};

}  // namespace

std::span<const ReportFormat> report_formats() {
  return formats;
}

const ReportFormat& report_format(Format format) {
  // Assumes a row for every Format value, since the found iterator is dereferenced as is.
  return *std::find_if(formats.begin(), formats.end(),
                       [format](const ReportFormat& row) { return row.format == format; });
}

}  // namespace harness
