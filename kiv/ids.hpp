#pragma once

#include <string_view>

namespace kiv {

// True when the id can safely become a single file name inside the data home.
bool is_valid_id(std::string_view id);

}  // namespace kiv
