/*
 * Turns the agent registry JSON into the documents that pick-spec prints. load_registry reads and
 * parses the file, throws RegistryError on structural problems, and keeps only entries whose id
 * passes is_valid_id, each with an optional parsed last_active time. pick_document removes
 * duplicate ids, orders the rest by recency, then builds one of three shapes: "prompt-new" with
 * the fixed starter options when no agent remains, "auto" with the single id, or "pick" with one
 * option per agent described by its age. resolve_document only reports whether a given id is
 * already registered.
 */
#include "pick_spec.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "ids.hpp"
#include "portable.hpp"

namespace kiv {
namespace {

using nlohmann::ordered_json;
using std::chrono::sys_seconds;

struct Starter {
  const char* label;
  const char* description;
};

// Offered in this order when the registry yields no agents.
constexpr Starter kStarters[] = {
    {"repo-bug-handler", "Reproduces and fixes bugs reported against this repository"},
    {"feature-builder", "Designs and implements new features end to end"},
    {"code-reviewer", "Reviews changes and points out risks before they land"},
};

// Unlike a missing file, a file that exists but cannot be read, such as a directory, is an error.
std::string read_registry_text(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) {
    throw RegistryError("the file could not be read");
  }
  return std::move(*text);
}

// nlohmann prefixes messages with an internal tag that means nothing to users.
std::string without_exception_tag(const std::string& message) {
  // Strips everything up to the first "] ", so "[tag] text" becomes "text"; a message without that
  // marker is kept whole.
  const auto tag_end = message.find("] ");
  return tag_end == std::string::npos ? message : message.substr(tag_end + 2);
}

nlohmann::json parse_registry_json(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw RegistryError(without_exception_tag(error.what()));
  }
}

// An absent or null key gives nullopt, and so does a malformed string, through parse_utc_stamp.
// Only a non-string value makes the whole registry an error.
std::optional<sys_seconds> last_active_of(const nlohmann::json& entry) {
  const auto stamp = entry.find("last_active");
  if (stamp == entry.end() || stamp->is_null()) {
    return std::nullopt;
  }
  if (!stamp->is_string()) {
    throw RegistryError("'last_active' must be a string");
  }
  return parse_utc_stamp(stamp->get_ref<const std::string&>());
}

// Only the shape of the id is checked here; load_registry later drops invalid ids instead of
// rejecting the file.
RegistryEntry entry_from_json(const nlohmann::json& entry) {
  if (!entry.is_object()) {
    throw RegistryError("each entry of 'ids' must be an object");
  }
  const auto id = entry.find("id");
  if (id == entry.end() || !id->is_string()) {
    throw RegistryError("each entry of 'ids' must have a string 'id'");
  }
  return RegistryEntry{id->get<std::string>(), last_active_of(entry)};
}

const nlohmann::json& ids_array_of(const nlohmann::json& registry) {
  if (!registry.is_object()) {
    throw RegistryError("expected a JSON object");
  }
  const auto ids = registry.find("ids");
  if (ids == registry.end() || !ids->is_array()) {
    throw RegistryError("expected an 'ids' array");
  }
  return *ids;
}

// The error_code overload does not throw. Only not_found counts as missing, so other status
// failures go on to the read and become RegistryError.
bool registry_missing(const std::filesystem::path& file) {
  std::error_code error;
  const auto type = std::filesystem::status(file, error).type();
  return type == std::filesystem::file_type::not_found;
}

// The caller has already checked the length, so substr never runs short. At most four digits are
// read, so int cannot overflow.
std::optional<int> read_digits(std::string_view text, std::size_t offset, std::size_t count) {
  int value = 0;
  for (const char c : text.substr(offset, count)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

// Checks the fixed positions of the 20-character form; read_digits checks the digit fields between
// them.
bool has_stamp_punctuation(std::string_view stamp) {
  return stamp.size() == 20 && stamp[4] == '-' && stamp[7] == '-' && stamp[10] == 'T' &&
         stamp[13] == ':' && stamp[16] == ':' && stamp[19] == 'Z';
}

// For example, (1, "minute") gives "1 minute" and (2, "minute") gives "2 minutes".
std::string count_of(long long count, std::string_view unit) {
  return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// Truncating division: 59 gives "59 seconds", 3599 gives "59 minutes", 7199 gives "1 hour", and
// 90000 gives "25 hours" because hours are used below two days. 172800 gives "2 days".
std::string age_phrase(long long seconds) {
  constexpr long long kMinute = 60;
  constexpr long long kHour = 60 * kMinute;
  constexpr long long kDay = 24 * kHour;
  if (seconds < kMinute) {
    return count_of(seconds, "second");
  }
  if (seconds < kHour) {
    return count_of(seconds / kMinute, "minute");
  }
  if (seconds < 2 * kDay) {
    return count_of(seconds / kHour, "hour");
  }
  return count_of(seconds / kDay, "day");
}

// Unknown stamps sort after every known one; ties fall back to the id for a stable order.
bool more_recent_first(const RegistryEntry& a, const RegistryEntry& b) {
  // Entries with a stamp come before entries without one. Two missing stamps compare equal here
  // and fall through to the id.
  if (a.last_active != b.last_active) {
    if (!a.last_active || !b.last_active) {
      return a.last_active.has_value();
    }
    return *a.last_active > *b.last_active;
  }
  return a.id < b.id;
}

// A repeated id keeps only its most recent entry so it is offered once.
std::vector<RegistryEntry> distinct_by_recency(std::vector<RegistryEntry> entries) {
  // Sorting first makes the first occurrence of each id its most recent one. erase_if then keeps
  // the first occurrence and drops the later ones, whose insert into seen fails.
  std::sort(entries.begin(), entries.end(), more_recent_first);
  std::set<std::string> seen;
  std::erase_if(entries,
                [&seen](const RegistryEntry& entry) { return !seen.insert(entry.id).second; });
  return entries;
}

ordered_json option(std::string_view label, std::string_view description) {
  return ordered_json{{"label", label}, {"description", description}};
}

ordered_json prompt_new_document() {
  ordered_json options = ordered_json::array();
  for (const Starter& starter : kStarters) {
    options.push_back(option(starter.label, starter.description));
  }
  return ordered_json{{"kind", "prompt-new"}, {"options", options}};
}

// Options follow the order of entries, which pick_document has already sorted by recency.
ordered_json choice_document(const std::vector<RegistryEntry>& entries, sys_seconds now) {
  ordered_json options = ordered_json::array();
  for (const RegistryEntry& entry : entries) {
    options.push_back(option(entry.id, describe_last_active(entry.last_active, now)));
  }
  return ordered_json{{"kind", "pick"}, {"options", options}};
}

}  // namespace

RegistryError::RegistryError(std::string_view reason)
    : std::runtime_error("unreadable agent registry: " + std::string(reason)) {}

std::vector<RegistryEntry> load_registry(const std::filesystem::path& file) {
  // A missing file yields no entries, which leads pick_document to the prompt-new document.
  if (registry_missing(file)) {
    return {};
  }
  const nlohmann::json registry = parse_registry_json(read_registry_text(file));
  std::vector<RegistryEntry> entries;
  for (const nlohmann::json& item : ids_array_of(registry)) {
    RegistryEntry entry = entry_from_json(item);
    // Invalid ids are dropped without error, so they are never offered or resolved as known.
    if (is_valid_id(entry.id)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::optional<sys_seconds> parse_utc_stamp(std::string_view stamp) {
  // The punctuation check comes first, so every offset read below lies inside the string.
  if (!has_stamp_punctuation(stamp)) {
    return std::nullopt;
  }
  const auto year = read_digits(stamp, 0, 4);
  const auto month = read_digits(stamp, 5, 2);
  const auto day = read_digits(stamp, 8, 2);
  const auto hour = read_digits(stamp, 11, 2);
  const auto minute = read_digits(stamp, 14, 2);
  const auto second = read_digits(stamp, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // date.ok() rejects day 30 of month 2 or month 13 and accounts for leap years. Hour 24 and
  // second 60 are rejected as well.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second};
}

std::string describe_last_active(const std::optional<sys_seconds>& stamp, sys_seconds now) {
  if (!stamp) {
    return "last active at an unknown time";
  }
  // A stamp later than now gives a negative age, which is shown as "just now".
  const long long age = (now - *stamp).count();
  if (age < 0) {
    return "last active just now";
  }
  return "last active " + age_phrase(age) + " ago";
}

ordered_json pick_document(std::vector<RegistryEntry> entries, sys_seconds now) {
  const std::vector<RegistryEntry> agents = distinct_by_recency(std::move(entries));
  if (agents.empty()) {
    return prompt_new_document();
  }
  // A single distinct agent is chosen without asking.
  if (agents.size() == 1) {
    return ordered_json{{"kind", "auto"}, {"id", agents.front().id}};
  }
  return choice_document(agents, now);
}

ordered_json resolve_document(std::string_view id, const std::vector<RegistryEntry>& entries) {
  // The id is echoed as given. "new": true is added only when no entry matches it exactly.
  ordered_json document{{"kind", "resolve"}, {"id", id}};
  const bool known = std::any_of(entries.begin(), entries.end(),
                                 [id](const RegistryEntry& entry) { return entry.id == id; });
  if (!known) {
    document["new"] = true;
  }
  return document;
}

ordered_json invalid_resolve_document(std::string_view id) {
  return ordered_json{{"kind", "resolve"}, {"error", "invalid agent id: " + std::string(id)}};
}

}  // namespace kiv
