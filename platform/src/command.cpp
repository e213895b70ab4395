/*
 * Gives run errors their own category, named "run", and builds a Command step by step: arguments
 * appended in order, environment additions set by name, and a working directory. Each builder
 * returns the same Command, so calls chain, and takes only an lvalue.
 */
#include "platform/process.hpp"

namespace platform {
namespace {

class RunCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "run"; }
  std::string message(int value) const override {
    // A value outside run_errc falls through to the generic message below.
    switch (static_cast<run_errc>(value)) {
      case run_errc::timed_out:
        return "timed out";
    }
    return "unknown run error";
  }
};

}  // namespace

const std::error_category& run_category() noexcept {
  static const RunCategory category;
  return category;
}

std::error_code make_error_code(run_errc error) noexcept {
  return {static_cast<int>(error), run_category()};
}

Command& Command::arg(std::string value) & {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::env(std::string name, std::string value) & {
  // Setting a name again replaces its value in place, so each name appears once, at the position
  // of its first setting.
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
