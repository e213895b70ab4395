#include "agent_registry.hpp"

#include <cstdio>

namespace live {
namespace {

using std::chrono::days;
using std::chrono::hours;

std::filesystem::path registry_path(const std::filesystem::path& project) {
  return project / ".varnel/LIVE_AGENT_IDS.json";
}

std::string agent_entry(std::string_view id, std::string_view last_active) {
  return R"({"id":")" + std::string(id) + R"(","last_active":")" + std::string(last_active) +
         R"("})";
}

std::string registry_document(std::string_view entries) {
  return R"({"version":2,"ids":[)" + std::string(entries) + R"(],"last_used":"doyle"})";
}

void seed_registry(const std::filesystem::path& project, std::string_view document, Where where) {
  auto path = registry_path(project);
  create_directory_tree(path.parent_path(), where);
  write_whole_file(path, document, where);
}

}  // namespace

std::string utc_stamp(std::chrono::system_clock::time_point instant) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  auto day = std::chrono::floor<days>(seconds);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss time{seconds - day};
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
  std::string doyle = utc_stamp(now - hours(3));
  std::string todlando = utc_stamp(now - days(1));
  std::string deployah = utc_stamp(now - days(5));
  return registry_document(agent_entry("deployah", deployah) + "," + agent_entry("doyle", doyle) +
                           "," + agent_entry("todlando", todlando));
}

void seed_single_agent_registry(const std::filesystem::path& project, Where where) {
  seed_registry(project, single_agent_registry(), where);
}

void seed_three_agent_registry(const std::filesystem::path& project, Where where) {
  seed_registry(project, three_agent_registry(std::chrono::system_clock::now()), where);
}

}  // namespace live
