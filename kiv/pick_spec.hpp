#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv {

// Raised when the registry exists but cannot be trusted, so no agent choice is offered.
class RegistryError : public std::runtime_error {
 public:
  explicit RegistryError(std::string_view reason);
};

struct RegistryEntry {
  std::string id;
  std::optional<std::chrono::sys_seconds> last_active;  // Empty when the stamp is unparseable.
};

// Returns the entries with valid ids; a missing file is an empty registry.
std::vector<RegistryEntry> load_registry(const std::filesystem::path& file);

// Accepts exactly YYYY-MM-DDTHH:MM:SSZ.
std::optional<std::chrono::sys_seconds> parse_utc_stamp(std::string_view stamp);

std::string describe_last_active(const std::optional<std::chrono::sys_seconds>& stamp,
                                 std::chrono::sys_seconds now);

nlohmann::ordered_json pick_document(std::vector<RegistryEntry> entries,
                                     std::chrono::sys_seconds now);

// The id must already be valid; invalid ids get invalid_resolve_document instead.
nlohmann::ordered_json resolve_document(std::string_view id,
                                        const std::vector<RegistryEntry>& entries);
nlohmann::ordered_json invalid_resolve_document(std::string_view id);

}  // namespace kiv
