#pragma once

#include <optional>
#include <string>

namespace platform {

// Reads one variable of this process's environment as UTF-8 text. Empty when the
// variable is unset or its value is not valid Unicode; a set, empty value is "".
std::optional<std::string> read_env(const char* name);

// Whether the variable is set at all, whatever its value holds.
bool env_is_set(const char* name);

// The name of this machine, as reports name where they were made; empty when it has none.
std::string host_name();

}  // namespace platform
