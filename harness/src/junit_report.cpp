// The JUnit report: one XML document for the whole run, written when the run ends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "harness/shown_text.hpp"
#include "platform/environment.hpp"
#include "report.hpp"

namespace harness {
namespace {

using Json = nlohmann::ordered_json;

// Captured output need not be UTF-8; the reports replace what is not.
std::string utf8_or_replaced(const std::string& bytes) {
  return Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Drops what XML 1.0 cannot hold: invalid UTF-8 (first replaced), control characters
// other than tab, line feed and carriage return, and U+FFFE/U+FFFF.
std::string xml_text(const std::string& bytes, bool attribute = false) {
  std::string text = Json::parse(utf8_or_replaced(bytes)).get<std::string>();
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte == 0xEF && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE) {
      at += 2;
      continue;
    }
    switch (byte) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      case '\r':
        escaped += "&#13;";
        break;
      case '\n':
        escaped += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        escaped += attribute ? "&#9;" : "\t";
        break;
      default:
        if (byte >= 0x20 || byte == '\t' || byte == '\n') {
          escaped += static_cast<char>(byte);
        }
    }
  }
  return escaped;
}

// The class of a case: its source file's name without directory and extension.
std::string class_name(const CaseDescriptor& descriptor) {
  std::string_view file = descriptor.position.file;
  auto slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return std::string(file.substr(0, file.find('.')));
}

// The moment as JUnit's schema writes it: ISO 8601 without a zone; the time is UTC.
std::string timestamp_attribute(std::chrono::system_clock::time_point moment) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  char text[32] = {};
  // Called by the reporting thread alone, so gmtime's shared result is safe.
  if (const std::tm* utc = std::gmtime(&seconds)) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", utc);
  }
  return text;
}

bool is_error(const CaseResult& result) {
  return result.verdict == Verdict::failed && result.kind.failure_class == FailureClass::error;
}

std::string seconds_attribute(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

class JunitReporter final : public Reporter {
 public:
  JunitReporter(std::ostream& out, std::string suite_name)
      : out_(out), suite_name_(std::move(suite_name)) {}

  void run_started(std::size_t, std::size_t) override {
    started_ = std::chrono::system_clock::now();
  }
  void case_started(const CaseDescriptor&) override {}
  void case_finished(const CaseResult& result) override { results_.push_back(result); }

  void run_finished(const RunSummary& summary) override {
    // In name order, as the table is, however the threads finished.
    std::sort(results_.begin(), results_.end(), [](const CaseResult& a, const CaseResult& b) {
      return a.descriptor->name < b.descriptor->name;
    });
    auto errors =
        static_cast<std::size_t>(std::count_if(results_.begin(), results_.end(), is_error));
    out_ << R"(<?xml version="1.0" encoding="UTF-8"?>)"
         << "\n<testsuites>\n"
         << "  <testsuite name=\"" << xml_text(suite_name_) << "\" tests=\"" << results_.size()
         << "\" failures=\"" << summary.failed - errors << "\" errors=\"" << errors
         << "\" skipped=\"" << summary.ignored << "\" time=\"" << seconds_attribute(summary.seconds)
         << "\" timestamp=\"" << timestamp_attribute(started_) << "\" hostname=\""
         << xml_text(platform::host_name(), true) << "\">\n";
    for (const auto& result : results_) {
      write_case(result);
    }
    out_ << "  </testsuite>\n</testsuites>\n";
    out_.flush();
  }

 private:
  void write_case(const CaseResult& result) {
    out_ << "    <testcase name=\"" << xml_text(std::string(result.descriptor->name))
         << "\" classname=\"" << xml_text(class_name(*result.descriptor)) << "\" time=\""
         << seconds_attribute(result.seconds) << "\"";
    auto remark = verdict_remark(result);
    if (result.verdict == Verdict::passed && result.output.empty() && remark.empty()) {
      out_ << "/>\n";
      return;
    }
    out_ << ">\n";
    if (result.leaked_processes > 0) {
      out_ << "      <properties><property name=\"leaked_processes\" value=\""
           << result.leaked_processes << "\"/></properties>\n";
    }
    if (result.verdict == Verdict::ignored) {
      out_ << "      <skipped/>\n";
    }
    if (result.verdict == Verdict::failed) {
      write_failure(result);
    }
    if (!result.output.empty()) {
      out_ << "      <system-out>" << xml_text(result.output) << "</system-out>\n";
    }
    if (!remark.empty()) {
      out_ << "      <system-err>" << xml_text(remark) << "</system-err>\n";
    }
    out_ << "    </testcase>\n";
  }

  // CI systems show the message as the failure's title and the type as its kind; the body
  // holds the whole failure.
  void write_failure(const CaseResult& result) {
    const char* element = is_error(result) ? "error" : "failure";
    out_ << "      <" << element << " type=\"" << xml_text(std::string(result.kind.type), true)
         << "\" message=\"" << xml_text(std::string(first_line(result.message)), true) << "\">"
         << xml_text(result.failure) << "</" << element << ">\n";
  }

  std::ostream& out_;
  std::string suite_name_;
  std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::vector<CaseResult> results_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, std::string suite_name) {
  return std::make_unique<JunitReporter>(out, std::move(suite_name));
}

}  // namespace harness
