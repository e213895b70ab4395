#include "ids.hpp"

#include <algorithm>

namespace kiv {
namespace {

bool is_control_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Separators and drive colons would let an id escape its directory on some platform.
bool is_forbidden_character(char c) {
  return c == '/' || c == '\\' || c == ':' || is_control_character(c);
}

}  // namespace

bool is_valid_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find("..") != std::string_view::npos) {
    return false;
  }
  return std::none_of(id.begin(), id.end(), is_forbidden_character);
}

}  // namespace kiv
