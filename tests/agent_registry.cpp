/*
 * Writes the agent registry file under a project's `.varnel` directory for the live cases. The
 * document is plain text built from fixed pieces: a version 2 wrapper, with last_used set to
 * doyle, around comma-joined entries of id and last_active stamp. The single-agent registry uses a
 * fixed stamp. The three-agent registry derives its stamps from one instant through utc_stamp. Any
 * failure to create the directory or write the file fails the case at the caller's location.
 */
#include "agent_registry.hpp"

#include <cstdio>

#include "harness/check.hpp"

namespace live {
namespace {

using std::chrono::days;
using std::chrono::hours;

std::filesystem::path registry_path(const std::filesystem::path& project) {
  return project / ".varnel/LIVE_AGENT_IDS.json";
}

// Ids and stamps are pasted in without escaping, so they must hold no quote or backslash; the
// callers pass only fixed names and utc_stamp output.
std::string agent_entry(std::string_view id, std::string_view last_active) {
  return R"({"id":")" + std::string(id) + R"(","last_active":")" + std::string(last_active) +
         R"("})";
}

std::string registry_document(std::string_view entries) {
  return R"({"version":2,"ids":[)" + std::string(entries) + R"(],"last_used":"doyle"})";
}

// Creates `.varnel` and any missing parents before writing, since the single-agent case seeds the
// registry without creating the project directory first.
void seed_registry(const std::filesystem::path& project, std::string_view document, Where where) {
  auto path = registry_path(project);
  create_directory_tree(path.parent_path(), where);
  write_whole_file(path, document, where);
}

}  // namespace

std::string utc_stamp(std::chrono::system_clock::time_point instant) {
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  // Flooring to seconds drops the fraction: 14:00:00.900 becomes 14:00:00.
  auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  // The stamp has four digits for the year and counts from the Unix epoch.
  constexpr auto first = sys_days(std::chrono::year(1970) / 1 / 1);
  // 86399 s is one second short of a day, so last is 23:59:59 on the final day.
  constexpr auto last = sys_days(std::chrono::year(9999) / 12 / 31) + 86399s;
  if (seconds < first || seconds > last) {
    harness::fail(
        "the instant cannot be shown as a time stamp from 1970-01-01T00:00:00Z to "
        "9999-12-31T23:59:59Z");
  }
  // Splits the instant into calendar day and time of day: 2026-05-10T14:00:00Z gives the day
  // 2026-05-10 and the time 14:00:00.
  auto day = std::chrono::floor<days>(seconds);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss time{seconds - day};
  // 32 bytes hold the 20 characters of any stamp in range, plus the terminator.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return stamp;
}

std::string single_agent_registry() {
  return registry_document(agent_entry("doyle", "2026-05-10T14:00:00Z"));
}

std::string three_agent_registry(std::chrono::system_clock::time_point now) {
  // The subtractions must not wrap around the clock's range.
  if (now < std::chrono::system_clock::time_point::min() + days(5)) {
    harness::fail("the instant five days before the clock's reading cannot be represented");
  }
  // All three stamps come from the same `now`, so the order doyle newest, then todlando, then
  // deployah holds however long the formatting takes.
  std::string doyle = utc_stamp(now - hours(3));
  std::string todlando = utc_stamp(now - days(1));
  std::string deployah = utc_stamp(now - days(5));
  return registry_document(agent_entry("deployah", deployah) + "," + agent_entry("doyle", doyle) +
                           "," + agent_entry("todlando", todlando));
}

void seed_single_agent_registry(const std::filesystem::path& project, Where where) {
  seed_registry(project, single_agent_registry(), where);
}

// The directory first, then the one reading of the clock, so the stamps lie as close as they
// can to the tool's run.
void seed_three_agent_registry(const std::filesystem::path& project, Where where) {
  auto path = registry_path(project);
  create_directory_tree(path.parent_path(), where);
  write_whole_file(path, three_agent_registry(std::chrono::system_clock::now()), where);
}

}  // namespace live
