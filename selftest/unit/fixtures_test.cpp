/*
 * Tests the live fixtures, mostly through exact expected bytes: reading golden exit-code and
 * stdout files, formatting UTC stamps, building the agent registry and settings JSON documents,
 * choosing the tool from KIV_BINARY, creating and listing a sandbox home, describing directory
 * trees and rendering commands as shell lines. ScratchDir gives each test its own temporary
 * directory, which the test writes into before calling the function under test. ToolBinary starts
 * each test with KIV_BINARY unset. Fixture failures arrive as harness::Failure exceptions, whose
 * message, and in one test source location, are compared exactly.
 */
#include "fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent_registry.hpp"
#include "harness/check.hpp"
#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "selftest_paths.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;

// The message of the harness failure that `action` throws; empty when it throws none.
std::optional<std::string> failure_of(const std::function<void()>& action) {
  // Only harness::Failure is caught; any other exception escapes and fails the test instead of
  // being read as a message.
  try {
    action();
  } catch (const harness::Failure& failure) {
    return failure.message();
  }
  // Returning nullopt makes a call that throws nothing show up as a mismatch against the expected
  // message.
  return std::nullopt;
}

// A fresh temporary directory for each test.
class ScratchDir : public testing::Test {
 protected:
  // A fatal assertion here ends SetUp, and gtest then does not run the test body with an unusable
  // directory.
  void SetUp() override {
    // create reports failure through its returned error instead of throwing, so the error is
    // checked before dir_ is used.
    auto error = platform::TempDir::create("golden-test-", dir_);
    ASSERT_FALSE(error) << error.message();
  }

  const fs::path& dir() const { return dir_.path(); }

  // An ASSERT inside a helper returns only from the helper, which is why callers wrap write in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void write(const std::string& file_name, std::string_view bytes) {
    auto error = platform::write_file(dir() / file_name, bytes);
    ASSERT_FALSE(error) << error.message();
  }

 private:
  // dir() returns a reference to this member's path, so that reference is valid only while the
  // fixture lives.
  platform::TempDir dir_;
};

class GoldenFiles : public ScratchDir {};

// One well-formed exit-code file: the bytes written and the value that must come back; name
// becomes the test's suffix.
struct ExitCodeRow {
  const char* name;
  std::string_view bytes;
  std::int32_t code;
};

// The number's grammar is parse_i32's (text_test.cpp); these rows show what the file adds around
// it: white space at either end, and the whole signed range passed on.
const ExitCodeRow exit_code_rows[] = {
    {"zero_with_newline", "0\n", 0},
    {"blank_and_crlf", " 1\r\n", 1},
    {"min", "-2147483648", INT32_MIN},
    {"unicode_white_space", "\xE3\x80\x80\t7\xC2\xA0\n", 7},
};

class GoldenExitCode : public GoldenFiles, public testing::WithParamInterface<ExitCodeRow> {};

// The case name gains the .exitcode extension, so the case "case" reads case.exitcode.
TEST_P(GoldenExitCode, ParsesTrimmedText) {
  ASSERT_NO_FATAL_FAILURE(write("case.exitcode", GetParam().bytes));
  EXPECT_EQ(live::read_golden_exitcode(dir(), "case"), GetParam().code);
}

// The generator uses each row's name as the test name, so names must be unique and consist only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenExitCode, testing::ValuesIn(exit_code_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A malformed exit-code file and the exact failure message, which names no file, unlike the
// failures for a file that cannot be read.
struct BadExitCodeRow {
  const char* name;
  std::string_view bytes;
  std::string_view message;
};

// too_small keeps its newline to show trimming happens before the range check; two_numbers shows
// inner white space is not trimmed; the byte_order_mark and zero_width_space prefixes are not
// trimmed either and fail as invalid digits.
const BadExitCodeRow bad_exit_code_rows[] = {
    {"empty", "", "cannot parse integer from empty string"},
    {"white_space_only", "  \n", "cannot parse integer from empty string"},
    {"decimal", "1.0", "invalid digit found in string"},
    {"two_numbers", "1\n2\n", "invalid digit found in string"},
    {"byte_order_mark",
     "\xEF\xBB\xBF"
     "0",
     "invalid digit found in string"},
    {"zero_width_space",
     "\xE2\x80\x8B"
     "0",
     "invalid digit found in string"},
    {"too_large", "2147483648", "number too large to fit in target type"},
    {"too_small", "-2147483649\n", "number too small to fit in target type"},
};

class BadGoldenExitCode : public GoldenFiles, public testing::WithParamInterface<BadExitCodeRow> {};

// The parse error reaches the caller unchanged, with no file name or other prefix added.
TEST_P(BadGoldenExitCode, FailsWithTheParseErrorAlone) {
  ASSERT_NO_FATAL_FAILURE(write("case.exitcode", GetParam().bytes));
  EXPECT_EQ(failure_of([&] { live::read_golden_exitcode(dir(), "case"); }),
            std::string(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadGoldenExitCode, testing::ValuesIn(bad_exit_code_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that is not valid UTF-8 fails while being read, before any parsing, and that failure
// names the file.
TEST_F(GoldenFiles, ExitCodeWithInvalidUtf8NamesTheFile) {
  ASSERT_NO_FATAL_FAILURE(write("case.exitcode", "0\xFF\n"));
  EXPECT_EQ(failure_of([&] { live::read_golden_exitcode(dir(), "case"); }),
            "Failed to read " + (dir() / "case.exitcode").string() +
                ": stream did not contain valid UTF-8");
}

// The failure must point at the case that asked for the file, not into the fixtures.
TEST_F(GoldenFiles, MissingExitCodeFileFailsAtTheCaller) {
  std::optional<harness::Failure> failure;
  std::uint_least32_t line = 0;
  try {
    // The call sits on the line after this one, so line holds its exact number; a matching where()
    // shows the failure records the caller's location.
    line = __LINE__ + 1;
    live::read_golden_exitcode(dir(), "absent");
  } catch (const harness::Failure& thrown) {
    failure = thrown;
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "Failed to read " + (dir() / "absent.exitcode").string() +
                                    ": No such file or directory");
  // Only the ending of the file name is compared, so the check holds whatever directory prefix the
  // recorded name carries.
  EXPECT_THAT(failure->where().file_name(), testing::EndsWith("fixtures_test.cpp"));
  EXPECT_EQ(failure->where().line(), line);
}

TEST_F(GoldenFiles, MissingStdoutFileNamesTheFile) {
  EXPECT_EQ(failure_of([&] { live::read_golden_stdout(dir(), "absent"); }),
            "Failed to read " + (dir() / "absent.stdout").string() + ": No such file or directory");
}

TEST_F(GoldenFiles, StdoutIsReturnedByteForByte) {
  // The last entry uses the s literal so the NUL and the bytes after it stay in the string; a
  // plain literal would end at the NUL.
  const std::string contents[] = {
      "",
      "line one\r\nline two\r\n",
      "\xEF\xBB\xBF{\"ids\":[]}\n",
      "no newline at end",
      "nul\0and\xFF invalid"s,
  };
  for (const auto& content : contents) {
    // The same file is rewritten on each turn, so the check also requires that writing replaces
    // the previous contents.
    ASSERT_NO_FATAL_FAILURE(write("case.stdout", content));
    EXPECT_EQ(live::read_golden_stdout(dir(), "case").view(), content);
  }
}

// The 999 ms row shows that the fraction is dropped, not rounded: 23:59:59.999 stays on the leap
// day instead of becoming midnight of the next day.
TEST(UtcStamp, FormatsWholeSecondsInUtc) {
  const std::pair<system_clock::time_point, std::string_view> rows[] = {
      {sys_days{2026y / March / 1} + 1h, "2026-03-01T01:00:00Z"},
      {sys_days{2028y / February / 29} + 23h + 59min + 59s + 999ms, "2028-02-29T23:59:59Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{2099y / December / 31} + 23h + 59min + 59s, "2099-12-31T23:59:59Z"},
  };
  for (const auto& [instant, stamp] : rows) {
    EXPECT_EQ(live::utc_stamp(instant), stamp);
  }
}

// A clock that reads a time the stamps cannot show ends the case with the failure of the date
// facility, instead of a stamp before 1970 or a wrapped-around instant.
TEST(AgentRegistry, ClockReadingsTheStampsCannotShowFailTheCase) {
  const std::string outside =
      "the instant cannot be shown as a time stamp from 1970-01-01T00:00:00Z to "
      "9999-12-31T23:59:59Z";
  // At the reading 1970-01-03, five days earlier is 1969-12-29, before the range; at min() plus
  // one day, subtracting five days cannot be represented, which has its own message.
  const std::pair<system_clock::time_point, std::string> rows[] = {
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, outside},
      // The reading is fine; five days before it is not.
      {sys_days{1970y / January / 3}, outside},
      {sys_days{9999y / December / 31} + 23h, outside},
      {system_clock::time_point::min() + std::chrono::days(1),
       "the instant five days before the clock's reading cannot be represented"},
  };
  // Each row is caught separately, so one row's outcome does not stop the others; ADD_FAILURE runs
  // only when the call returns.
  for (const auto& [now, message] : rows) {
    try {
      live::three_agent_registry(now);
      ADD_FAILURE() << "no failure for " << message;
    } catch (const harness::Failure& failure) {
      EXPECT_EQ(failure.message(), message);
    }
  }
}

// This document takes no clock reading, so its stamp is fixed; the size check also catches a stray
// character in the expected literal.
TEST(AgentRegistry, SingleAgentDocumentIsExact) {
  const std::string expected =
      R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],)"
      R"("last_used":"doyle"})";
  EXPECT_EQ(expected.size(), 93u);
  EXPECT_EQ(live::single_agent_registry(), expected);
}

TEST(AgentRegistry, ThreeAgentDocumentIsExact) {
  const std::string expected =
      R"({"version":2,"ids":[{"id":"deployah","last_active":"2026-02-24T01:00:00Z"},)"
      R"({"id":"doyle","last_active":"2026-02-28T22:00:00Z"},)"
      R"({"id":"todlando","last_active":"2026-02-28T01:00:00Z"}],"last_used":"doyle"})";
  EXPECT_EQ(expected.size(), 203u);
  // At 2026-03-01T01:00Z the stamps lie five days, three hours and one day earlier: 02-24T01:00,
  // 02-28T22:00 and 02-28T01:00.
  EXPECT_EQ(live::three_agent_registry(sys_days{2026y / March / 1} + 1h), expected);
}

using Stamps = std::vector<std::pair<std::string, std::string>>;

// Collects (id, last_active) pairs in document order; parse and at() throw on malformed JSON or a
// missing key, failing the test instead of producing empty strings.
Stamps ids_and_stamps(const std::string& registry) {
  Stamps stamps;
  auto document = nlohmann::json::parse(registry);
  for (const auto& entry : document.at("ids")) {
    stamps.emplace_back(entry.at("id").get<std::string>(),
                        entry.at("last_active").get<std::string>());
  }
  return stamps;
}

// Offsets cross month, year and leap-day boundaries.
TEST(AgentRegistry, ThreeAgentStampsCountBackFromNow) {
  // 2027-01-01T02:00 minus five days crosses the year to 2026-12-27; in 2028, March 1 minus one
  // day is the leap day, and the 900 ms are dropped.
  const std::pair<system_clock::time_point, Stamps> rows[] = {
      {sys_days{2026y / March / 1} + 1h,
       {{"deployah", "2026-02-24T01:00:00Z"},
        {"doyle", "2026-02-28T22:00:00Z"},
        {"todlando", "2026-02-28T01:00:00Z"}}},
      {sys_days{2027y / January / 1} + 2h,
       {{"deployah", "2026-12-27T02:00:00Z"},
        {"doyle", "2026-12-31T23:00:00Z"},
        {"todlando", "2026-12-31T02:00:00Z"}}},
      {sys_days{2028y / March / 1} + 2h + 30min + 15s + 900ms,
       {{"deployah", "2028-02-25T02:30:15Z"},
        {"doyle", "2028-02-29T23:30:15Z"},
        {"todlando", "2028-02-29T02:30:15Z"}}},
  };
  for (const auto& [now, stamps] : rows) {
    auto registry = live::three_agent_registry(now);
    EXPECT_EQ(ids_and_stamps(registry), stamps) << registry;
    EXPECT_EQ(nlohmann::json::parse(registry).at("last_used"), "doyle");
  }
}

class SeededProject : public ScratchDir {
 protected:
  fs::path registry() const { return dir() / ".varnel/LIVE_AGENT_IDS.json"; }
};

TEST_F(SeededProject, SingleAgentSeedWritesTheDocument) {
  // The single-agent seed needs no clock, so its file must equal the fixed document byte for byte.
  live::seed_single_agent_registry(dir());
  EXPECT_EQ(selftest::read_text(registry()), live::single_agent_registry());
}

// The seed reads the clock itself; its document must be the one of a single second in the
// window around the call, which fails if the three stamps came from different readings.
TEST_F(SeededProject, ThreeAgentSeedDerivesEveryStampFromOneReading) {
  // Both bounds are floored because stamps show whole seconds; trying every second from before to
  // after accepts any single reading, while stamps taken on both sides of a second boundary match
  // none.
  auto before = floor<seconds>(system_clock::now());
  live::seed_three_agent_registry(dir());
  auto after = floor<seconds>(system_clock::now());
  auto written = selftest::read_text(registry());
  bool matches_one_second = false;
  for (auto second = before; second <= after; second += 1s) {
    // The || short-circuits, so no more documents are built once one matches.
    matches_one_second = matches_one_second || written == live::three_agent_registry(second);
  }
  EXPECT_TRUE(matches_one_second) << written;
}

struct SettingsRow {
  const char* name;
  std::string_view tool_path;
  std::string_view document;
};

const SettingsRow settings_rows[] = {
    {"windows_path", R"(C:\work dir\kiv.exe)",
     R"({"env":{"KIV":"C:/work dir/kiv.exe","LIVE":"C:/work dir/kiv.exe live"},"hooks":{}})"},
    {"posix_path", "/opt/kiv tools/kiv",
     R"({"env":{"KIV":"/opt/kiv tools/kiv","LIVE":"/opt/kiv tools/kiv live"},"hooks":{}})"},
    {"unc_path", R"(\\server\share\kiv.exe)",
     R"({"env":{"KIV":"//server/share/kiv.exe","LIVE":"//server/share/kiv.exe live"},"hooks":{}})"},
    {"quote", R"(/opt/a"b/kiv)",
     R"({"env":{"KIV":"/opt/a\"b/kiv","LIVE":"/opt/a\"b/kiv live"},"hooks":{}})"},
    {"control_characters", "/opt/a\tb\n\x1F/kiv",
     R"({"env":{"KIV":"/opt/a\u0009b\u000a\u001f/kiv",)"
     R"("LIVE":"/opt/a\u0009b\u000a\u001f/kiv live"},"hooks":{}})"},
    {"non_ascii",
     "/opt/k\xC3\xBC"
     "che/kiv",
     R"({"env":{"KIV":"/opt/k)"
     "\xC3\xBC"
     R"(che/kiv","LIVE":"/opt/k)"
     "\xC3\xBC"
     R"(che/kiv live"},"hooks":{}})"},
};

class SettingsDocument : public testing::TestWithParam<SettingsRow> {};

// The tool reads the file as JSON, so each document must parse back to the slash form.
TEST_P(SettingsDocument, IsExactAndValidJson) {
  auto document = live::settings_document(GetParam().tool_path);
  EXPECT_EQ(document, GetParam().document);
  // The slash form comes from a plain replacement, so the parsed values check the escaping
  // independently of the expected literal.
  std::string slash_form(GetParam().tool_path);
  std::replace(slash_form.begin(), slash_form.end(), '\\', '/');
  auto env = nlohmann::json::parse(document).at("env");
  EXPECT_EQ(env.at("KIV"), slash_form);
  EXPECT_EQ(env.at("LIVE"), slash_form + " live");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SettingsDocument, testing::ValuesIn(settings_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each test starts with KIV_BINARY unset and gets it in the state it sets; the variable is
// restored afterwards.
class ToolBinary : public testing::Test {
 protected:
  static void set(const char* value) { selftest::set_env("KIV_BINARY", value); }

 private:
  selftest::ScopedEnv unset_{"KIV_BINARY", nullptr};
};

TEST_F(ToolBinary, DefaultsToTheBundledTool) {
  // With the variable unset the bundled path is used, and the test also requires that path to be
  // absolute.
  EXPECT_EQ(live::tool_binary(), selftest_paths::bundled_kiv);
  EXPECT_TRUE(fs::path(live::tool_binary()).is_absolute());
}

TEST_F(ToolBinary, KivBinaryIsTakenExactly) {
  // Values are not trimmed, resolved or checked for existence; even an empty value comes back as
  // given.
  for (const char* value : {"/opt/other kiv", "relative/kiv", " padded ", ""}) {
    set(value);
    EXPECT_EQ(live::tool_binary(), value);
  }
}

// Running the bundled tool in its place would judge the wrong tool; the run fails instead.
TEST_F(ToolBinary, KivBinaryThatIsNoUnicodeTextNamesNoTool) {
  set("/opt/kiv\xFF");
  // A value that is not valid UTF-8 gives an empty name, not the bundled default.
  EXPECT_EQ(live::tool_binary(), "");
}

// Paths are relative to root, with generic separators and a trailing slash on directories, and
// sorted so the result does not depend on iteration order.
std::vector<std::string> tree_below(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().lexically_relative(root).generic_string() +
                      (entry.is_directory() ? "/" : ""));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(ToolBinary, HomeHoldsOnlyTheSettingsFile) {
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::nullopt, live::settings_document(selftest_paths::bundled_kiv)},
      {R"(C:\work dir\kiv.exe)",
       R"({"env":{"KIV":"C:/work dir/kiv.exe","LIVE":"C:/work dir/kiv.exe live"},"hooks":{}})"},
  };
  for (const auto& [tool, settings] : rows) {
    // KIV_BINARY stays set after a row sets it, so the row that expects the bundled tool has to
    // come first.
    if (tool) {
      set(tool->c_str());
    }
    fs::path path;
    {
      // The inner scope ends the home's lifetime, so the check below it sees what destroying the
      // home left behind.
      auto home = live::setup_home();
      path = home.path();
      EXPECT_THAT(tree_below(path), testing::ElementsAre(".varnel/", ".varnel/settings.json"));
      EXPECT_EQ(selftest::read_text(path / ".varnel/settings.json"), settings);
    }
    // symlink_status makes a dangling link at the path count as present, so only a fully removed
    // home passes.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
}

TEST_F(ToolBinary, ToolCommandRunsLiveWithTheHomeVariables) {
  set("/opt/kiv");
  const fs::path home = "/tmp/a home";
  // HOME and USERPROFILE both get the home and QOR_HOME its .qor subdirectory, with the blank kept
  // as is; the command sets no working directory.
  auto command = live::tool_command(home);
  EXPECT_EQ(command.program(), "/opt/kiv");
  EXPECT_THAT(command.args(), testing::ElementsAre("live"));
  using Env = std::pair<std::string, std::string>;
  EXPECT_THAT(command.env_additions(),
              testing::ElementsAre(Env{"HOME", "/tmp/a home"}, Env{"USERPROFILE", "/tmp/a home"},
                                   Env{"QOR_HOME", "/tmp/a home/.qor"}));
  EXPECT_EQ(command.working_dir(), std::nullopt);
}

// The home's listing goes to the case's output only while a failure unwinds the case.
TEST_F(ToolBinary, HomeIsListedOnlyWhenTheCaseFails) {
  set("/opt/kiv");
  for (bool fails : {false, true}) {
    std::ostringstream captured;
    // std::cout is redirected to catch what the home prints, and put back before any EXPECT so
    // gtest's own output is not captured.
    auto* original = std::cout.rdbuf(captured.rdbuf());
    fs::path path;
    try {
      // The home is destroyed inside the try: during unwinding when fails is true, normally
      // otherwise, and only the first prints.
      auto home = live::setup_home();
      path = home.path();
      if (fails) {
        harness::fail("case failed");
      }
    } catch (const harness::Failure&) {
    }
    std::cout.rdbuf(original);
    std::string expected;
    if (fails) {
      // The listing has a header naming the path, then entries indented by two spaces, files with
      // their size; the size comes from settings_document, so the expectation follows its length.
      expected = "sandbox home " + path.string() + " at the failure:\n  .varnel/\n" +
                 "  .varnel/settings.json (" +
                 std::to_string(live::settings_document("/opt/kiv").size()) + " bytes)\n";
    }
    EXPECT_EQ(captured.str(), expected) << "fails: " << fails;
  }
}

class TreeDescription : public ScratchDir {};

TEST_F(TreeDescription, ListsEntriesSorted) {
  // The link's target does not exist: the listing shows the link and its target without following
  // it, and directories carry a trailing slash and no size.
  fs::create_directories(dir() / "b/inner");
  ASSERT_NO_FATAL_FAILURE(write("b/inner/three.txt", "abc"));
  ASSERT_NO_FATAL_FAILURE(write("a.json", ""));
  fs::create_symlink("/nowhere", dir() / "link");
  EXPECT_EQ(live::describe_tree(dir(), 10),
            "  a.json (0 bytes)\n"
            "  b/\n"
            "  b/inner/\n"
            "  b/inner/three.txt (3 bytes)\n"
            "  link -> /nowhere\n");
}

// Which entries make the cut is up to the directory order; how many is not.
TEST_F(TreeDescription, StopsAtTheLimit) {
  for (const char* name : {"1", "2", "3", "4", "5"}) {
    ASSERT_NO_FATAL_FAILURE(write(name, "x"));
  }
  // For limit 2 the text holds two entry lines plus the closing note, three in all; limit 0 gives
  // the note alone, and limit 5 fits all five entries with no note.
  for (std::size_t limit : {0u, 2u, 5u}) {
    auto text = live::describe_tree(dir(), limit);
    auto lines = std::count(text.begin(), text.end(), '\n');
    if (limit < 5) {
      EXPECT_EQ(lines, static_cast<long>(limit) + 1) << text;
      EXPECT_THAT(text, testing::EndsWith("  ... and more: the listing stops at " +
                                          std::to_string(limit) + " entries\n"));
    } else {
      EXPECT_EQ(lines, 5) << text;
      EXPECT_THAT(text, testing::Not(testing::HasSubstr("more")));
    }
  }
}

// A name cannot forge a line of the listing nor act on the terminal.
TEST_F(TreeDescription, EscapesNamesOnALineOfTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(write("a\nb \x1B[2J\xE2\x80\xAEtxt\\\xFF", "x"));
  EXPECT_EQ(live::describe_tree(dir(), 10), "  a\\nb \\x1B[2J\\u{202E}txt\\\\\\xFF (1 bytes)\n");
}

// Deeper levels are named, not entered, so a deep tree costs no more than a shallow one.
TEST_F(TreeDescription, StopsAtADepthWithoutWalkingTheRest) {
  fs::path deep = dir();
  for (int level = 0; level < 40; ++level) {
    deep /= "d";
  }
  fs::create_directories(deep);
  // Forty nested levels still give exactly twelve lines, one of them carrying the not-entered
  // note.
  auto text = live::describe_tree(dir(), 100);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12) << text;
  EXPECT_THAT(text, testing::HasSubstr("/d/ (not entered: deeper than 12 levels)\n"));
}

TEST_F(TreeDescription, NamesWhatIsNoRegularFileWithoutASize) {
  // mkfifo makes a named pipe, which is not a regular file; the listing names it without a size.
  ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(live::describe_tree(dir(), 10), "  fifo (not a regular file)\n");
}

TEST_F(TreeDescription, OfAMissingDirectoryIsEmpty) {
  // A missing root gives an empty listing, not a failure.
  EXPECT_EQ(live::describe_tree(dir() / "absent", 10), "");
}

struct CommandLineRow {
  const char* name;
  platform::Command command;
  std::string_view line;
};

// The line must paste into a POSIX shell and run the same command.
const CommandLineRow command_line_rows[] = {
    {"plain", platform::Command("/opt/kiv").arg("live").arg("list"), "/opt/kiv live list"},
    {"safe_punctuation", platform::Command("a-Z_0.9/:=@%+,"), "a-Z_0.9/:=@%+,"},
    {"blank_in_program", platform::Command("/opt/my kiv"), "'/opt/my kiv'"},
    {"single_quote", platform::Command("kiv").arg("it's"), R"(kiv 'it'\''s')"},
    {"empty_argument", platform::Command("kiv").arg(""), "kiv ''"},
    {"shell_characters", platform::Command("kiv").arg("$HOME").arg("*").arg("a;b"),
     "kiv '$HOME' '*' 'a;b'"},
    {"environment", platform::Command("kiv").env("HOME", "/tmp/h").env("QOR_HOME", "/tmp/a b"),
     "HOME=/tmp/h QOR_HOME='/tmp/a b' kiv"},
    {"working_dir", platform::Command("kiv").arg("live").current_dir("/tmp/h/repo"),
     "cd /tmp/h/repo && kiv live"},
    {"everything", platform::Command("/opt/kiv").arg("live").env("HOME", "/h").current_dir("/h w"),
     "cd '/h w' && HOME=/h /opt/kiv live"},
};

class CommandLine : public testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLine, ReadsAsAShellLine) {
  EXPECT_EQ(live::describe_command(GetParam().command), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CommandLine, testing::ValuesIn(command_line_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
