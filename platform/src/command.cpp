#include "platform/process.hpp"

namespace platform {

Command& Command::arg(std::string value) & {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::env(std::string name, std::string value) & {
  for (auto& [existing, existing_value] : env_) {
    if (existing == name) {
      existing_value = std::move(value);
      return *this;
    }
  }
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::current_dir(std::filesystem::path dir) & {
  dir_ = std::move(dir);
  return *this;
}

}  // namespace platform
