/*
 * Writes the console report in two styles: pretty, with one line per case, and terse, with one
 * glyph per case in rows of terse_row. ConsoleReporter announces the run, keeps failed results
 * and, when output is shown, passed results that produced output. When the run ends it writes
 * those sections and the summary line. The subclasses decide how each verdict appears and how a
 * partly written line is closed before a notice or the sections.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "harness/shown_text.hpp"
#include "report.hpp"

namespace harness {
namespace {

// Width of a row of progress characters in the terse report.
constexpr std::size_t terse_row = 88;

std::string leak_text(std::size_t count) {
  // One leaked process reads "leaked 1 process"; any other count takes the plural.
  return "leaked " + std::to_string(count) + (count == 1 ? " process" : " processes");
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fs", seconds);
  return text;
}

// The parts that the pretty and the terse report share: the failure section and summary.
class ConsoleReporter : public Reporter {
 public:
  ConsoleReporter(std::ostream& out, ConsoleStyle style) : out_(out), style_(style) {}

  void run_started(std::size_t case_count, std::size_t) override {
    out_ << "\nrunning " << case_count << (case_count == 1 ? " test" : " tests") << "\n";
    out_.flush();
  }

  void case_finished(const CaseResult& result) override {
    if (result.verdict == Verdict::failed) {
      failures_.push_back(result);
    } else if (result.verdict == Verdict::passed && style_.show_output && !result.output.empty()) {
      successes_.push_back(result);
    }
    show_verdict(result);
    out_.flush();
  }

  void case_running_long(const CaseDescriptor& descriptor, unsigned seconds) override {
    finish_progress_line();
    out_ << "test " << descriptor.name << " has been running for over " << seconds << " seconds\n";
    out_.flush();
  }

  void run_finished(const RunSummary& summary) override {
    finish_progress();
    if (!successes_.empty()) {
      show_section("successes", successes_, false);
    }
    if (!failures_.empty()) {
      show_section("failures", failures_, true);
    }
    // The summary's word and colour are those of a pass when nothing failed and of a failure
    // otherwise.
    const auto& result = look_of(summary.failed == 0 ? Verdict::passed : Verdict::failed);
    out_ << "\ntest result: " << paint(result.word, result.color) << ". " << summary.passed
         << " passed; " << summary.failed << " failed; " << summary.ignored
         << " ignored; 0 measured; " << summary.filtered_out << " filtered out; ";
    if (summary.leaked_processes > 0) {
      out_ << paint(leak_text(summary.leaked_processes), yellow) << "; ";
    }
    out_ << "finished in " << seconds_text(summary.seconds) << "\n\n";
    out_.flush();
  }

 protected:
  virtual void show_verdict(const CaseResult& result) = 0;
  virtual void finish_progress() {}
  // Ends a line that a case's name or progress characters left open, before a notice.
  virtual void finish_progress_line() {}

  std::string paint(std::string_view text, const char* color) const {
    // The reset code follows the text only when colour is on, so uncoloured output carries no
    // escape codes.
    return style_.color ? color + std::string(text) + color_reset : std::string(text);
  }

  std::string verdict_word(const CaseResult& result) const {
    const auto& look = look_of(result.verdict);
    std::string word(look.word);
    // An ignored case with a reason reads, for example, "ignored, slow".
    if (result.verdict == Verdict::ignored && !result.descriptor->ignore_reason.empty()) {
      word += ", " + std::string(result.descriptor->ignore_reason);
    }
    return paint(word, look.color);
  }

  std::ostream& out_;
  ConsoleStyle style_;

 private:
  // Sorted by name, so the section reads the same however the threads finished.
  void show_section(const char* title, std::vector<CaseResult>& results, bool with_failure) {
    std::sort(results.begin(), results.end(), [](const CaseResult& a, const CaseResult& b) {
      return a.descriptor->name < b.descriptor->name;
    });
    out_ << "\n" << title << ":\n\n";
    // What the cases hold came from the tool and the file system: escaped for the terminal.
    for (const auto& result : results) {
      out_ << "---- " << result.descriptor->name << " stdout ----\n"
           << terminal_safe(result.output);
      // Closes captured output that lacks a final line feed, so the failure text starts on a line
      // of its own.
      if (!result.output.empty() && result.output.back() != '\n') {
        out_ << "\n";
      }
      if (with_failure) {
        out_ << terminal_safe(result.failure) << "\n";
      }
      out_ << "\n";
    }
    // After the full entries, the section lists just the names again.
    out_ << "\n" << title << ":\n";
    for (const auto& result : results) {
      out_ << "    " << result.descriptor->name << "\n";
    }
  }

  std::vector<CaseResult> failures_;
  std::vector<CaseResult> successes_;
};

class PrettyReporter final : public ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  // With one thread the name goes out first, so a case that hangs shows who it is.
  void case_started(const CaseDescriptor& descriptor) override {
    if (style_.one_thread) {
      out_ << "test " << descriptor.name << " ... ";
      out_.flush();
      line_open_ = true;
    }
  }

 protected:
  void show_verdict(const CaseResult& result) override {
    // With one thread, case_started has already written the name and left the line open. The name
    // is written again when several threads run, or when a notice has closed that line in the
    // meantime.
    if (!style_.one_thread || !line_open_) {
      out_ << "test " << result.descriptor->name << " ... ";
    }
    out_ << verdict_word(result);
    if (auto remark = verdict_remark(result); !remark.empty()) {
      // The remark can quote notes built from tool output, so it is escaped before it is painted.
      out_ << " (" << paint(terminal_safe(remark), yellow) << ")";
    }
    out_ << "\n";
    line_open_ = false;
  }

  void finish_progress_line() override {
    if (line_open_) {
      out_ << "\n";
      line_open_ = false;
    }
  }

 private:
  bool line_open_ = false;
};

class TerseReporter final : public ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void case_started(const CaseDescriptor&) override {}

 protected:
  void show_verdict(const CaseResult& result) override {
    const auto& look = look_of(result.verdict);
    out_ << paint(look.glyph, look.color);
    // The 88th glyph, and every 88th after it, ends its row.
    if (++shown_ % terse_row == 0) {
      out_ << "\n";
    }
  }

  void finish_progress() override {
    // Closes a partial row. A full row already ended with its own line feed.
    if (shown_ % terse_row != 0) {
      out_ << "\n";
    }
  }

  void finish_progress_line() override {
    if (shown_ % terse_row != 0) {
      out_ << "\n";
      // The count restarts, so the glyphs after the notice fill a fresh row of terse_row.
      shown_ = 0;
    }
  }

 private:
  std::size_t shown_ = 0;
};

}  // namespace

std::string verdict_remark(const CaseResult& result) {
  // The leak count comes first and each note follows after "; ", as in "leaked 2 processes; could
  // not remove a directory".
  std::string remark;
  if (result.leaked_processes > 0) {
    remark = leak_text(result.leaked_processes);
  }
  for (const auto& note : result.notes) {
    remark += (remark.empty() ? "" : "; ") + note;
  }
  return remark;
}

std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, ConsoleStyle style) {
  return std::make_unique<PrettyReporter>(out, style);
}

std::unique_ptr<Reporter> make_terse_reporter(std::ostream& out, ConsoleStyle style) {
  return std::make_unique<TerseReporter>(out, style);
}

}  // namespace harness
