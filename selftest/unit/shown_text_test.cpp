// The harness's escaping and bounding of text it did not write, and the JSON report's timeout
// event, which no case of the suite reaches in less than a minute.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "harness/shown_text.hpp"
#include "report.hpp"

namespace {

using harness::bounded;
using harness::bounded_join;
using harness::kept_at_each_end;
using harness::one_line;
using harness::terminal_safe;

// One input and what each escaper must make of it; name becomes the instance's test name, so it
// must be unique and hold only letters, digits and underscores.
struct EscapeRow {
  const char* name;
  std::string text;
  std::string terminal;  // as terminal_safe shows it
  std::string line;      // as one_line shows it
};

const EscapeRow escape_rows[] = {
    {"plain_text_and_unicode", "caf\xC3\xA9 \xF0\x9F\x99\x82 ok", "caf\xC3\xA9 \xF0\x9F\x99\x82 ok",
     "caf\xC3\xA9 \xF0\x9F\x99\x82 ok"},
    {"line_feed_and_tab", "a\n\tb", "a\n\tb", "a\\n\\tb"},
    {"escape_bell_backspace_delete", "\x1B[2J\x07\x08\x7F", "\\x1B[2J\\x07\\x08\\x7F",
     "\\x1B[2J\\x07\\x08\\x7F"},
    {"nul_and_carriage_return", std::string("a\0b\r", 4), "a\\0b\\r", "a\\0b\\r"},
    {"c1_control_sequence_introducer",
     "\xC2\x9B"
     "31m",
     "\\u{009B}31m", "\\u{009B}31m"},
    {"bidirectional_overrides", "\xE2\x80\xAA\xE2\x80\xAE|\xE2\x81\xA6\xE2\x81\xA9",
     "\\u{202A}\\u{202E}|\\u{2066}\\u{2069}", "\\u{202A}\\u{202E}|\\u{2066}\\u{2069}"},
    {"invalid_utf8", "a\xFF\xC3(", "a\\xFF\\xC3(", "a\\xFF\\xC3("},
    {"backslash", "C:\\dir", "C:\\dir", "C:\\\\dir"},
};

class Escaping : public testing::TestWithParam<EscapeRow> {};

TEST_P(Escaping, ForTheTerminalAndOnOneLine) {
  EXPECT_EQ(terminal_safe(GetParam().text), GetParam().terminal);
  EXPECT_EQ(one_line(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(ShownText, Escaping, testing::ValuesIn(escape_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A text of exactly 2 * kept_at_each_end bytes sits on the boundary and comes back unchanged.
TEST(Bounding, LeavesATextUpToTwiceTheKeptEndsWhole) {
  std::string text(2 * kept_at_each_end, 'x');
  EXPECT_EQ(bounded(text), text);
}

TEST(Bounding, KeepsBothEndsAndCountsWhatIsLeftOut) {
  std::string text = std::string(kept_at_each_end, 'h') + std::string(1000, 'm') +
                     std::string(kept_at_each_end, 't');
  // With kept_at_each_end bytes of h, 1000 of m and as many of t, head and tail stay whole and the
  // marker counts the 1000 bytes between them.
  EXPECT_EQ(bounded(text), std::string(kept_at_each_end, 'h') +
                               "\n[... 1000 bytes not shown ...]\n" +
                               std::string(kept_at_each_end, 't'));
  // The bounded result is longer than the boundary, yet bounding it again gives it back as it is.
  EXPECT_EQ(bounded(bounded(text)), bounded(text)) << "cut twice";
}

// Three-byte characters that straddle both cuts are left out whole.
TEST(Bounding, NeverCutsInsideACharacter) {
  std::string text = std::string(kept_at_each_end - 1, 'h') + "\xE2\x82\xAC" +
                     std::string(500, 'm') + "\xE2\x82\xAC" +
                     std::string(kept_at_each_end - 1, 't');
  // Each cut falls one byte into a three-byte character, so both go with the middle: 3 + 500 + 3 =
  // 506 bytes left out, and kept_at_each_end - 1 bytes at each end.
  EXPECT_EQ(bounded(text), std::string(kept_at_each_end - 1, 'h') +
                               "\n[... 506 bytes not shown ...]\n" +
                               std::string(kept_at_each_end - 1, 't'));
}

TEST(Bounding, OfTwoPartsIsThatOfTheirJoin) {
  std::string text;
  // Numbers and spaces until the text is at least three times kept_at_each_end, so it has a middle
  // to leave out.
  for (int i = 0; text.size() < 3 * kept_at_each_end; ++i) {
    text += std::to_string(i) + " ";
  }
  // Splits with an empty first part, inside the kept head, just past it, and with an empty second
  // part.
  for (std::size_t split : {std::size_t{0}, std::size_t{10}, kept_at_each_end + 7, text.size()}) {
    EXPECT_EQ(
        bounded_join(std::string_view(text).substr(0, split), std::string_view(text).substr(split)),
        bounded(text))
        << "split at " << split;
  }
}

TEST(JsonReport, NamesACaseRunningLongWithATimeoutEvent) {
  std::ostringstream out;
  harness::CaseDescriptor descriptor;
  descriptor.name = "slow_case";
  harness::make_json_reporter(out)->case_running_long(descriptor, 60);
  // parse reads the whole output as one value, so the event must be the only JSON written; the 60
  // passed in does not appear in it.
  EXPECT_EQ(nlohmann::json::parse(out.str()),
            (nlohmann::json{{"type", "test"}, {"event", "timeout"}, {"name", "slow_case"}}));
}

}  // namespace
