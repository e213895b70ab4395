#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/text.hpp"

namespace platform {

std::optional<std::string> read_env(const char* name) {
  // The suite never sets a variable, so concurrent reads are safe.
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

bool env_is_set(const char* name) {
  return std::getenv(name) != nullptr;
}

}  // namespace platform
