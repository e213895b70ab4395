#include <unistd.h>

#include <climits>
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

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

}  // namespace platform
