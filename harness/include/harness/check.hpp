#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace harness {

// The failure of a case: thrown by a check, caught by the harness, shown under the case's name.
class Failure : public std::exception {
 public:
  Failure(std::string message, std::source_location where) noexcept
      : message_(std::move(message)), where_(where) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// Whether a failed case judged the tool wrongly or could not judge it at all (the tool could not
// be started, or did not end in time); JUnit reports the second kind as an error.
enum class FailureClass { failure, error };

// What a failure on this thread is from now on, for the reports that sort failures (the type of
// a JUnit failure): "fixture", "exit code", "output", "json", ... `type` must be static text.
// Each case starts with the type "check".
void set_failure_kind(std::string_view type, FailureClass failure_class = FailureClass::failure);

struct FailureKind {
  std::string_view type = "check";
  FailureClass failure_class = FailureClass::failure;
};

FailureKind current_failure_kind() noexcept;

// Sets a failure kind for as long as it lives and gives the one before back at its end.
class FailureKindScope {
 public:
  explicit FailureKindScope(std::string_view type) : previous_(current_failure_kind()) {
    set_failure_kind(type);
  }
  FailureKindScope(const FailureKindScope&) = delete;
  FailureKindScope& operator=(const FailureKindScope&) = delete;
  ~FailureKindScope() { set_failure_kind(previous_.type, previous_.failure_class); }

 private:
  FailureKind previous_;
};

// A value as an equality failure shows it.
std::string repr(std::string_view text);
inline std::string repr(const char* text) {
  return repr(std::string_view(text));
}
inline std::string repr(const std::string& text) {
  return repr(std::string_view(text));
}
std::string repr(bool value);
template <std::integral Integer>
requires(!std::same_as<Integer, bool>) std::string repr(Integer value) {
  return std::to_string(value);
}

// Escapes bytes for a message: control bytes, quotes and invalid UTF-8 become escapes.
std::string escape_bytes(std::string_view bytes);

// A plain failure with a message of the case's own.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// An equality failure: the case's message (if any), the actual value and the expected one.
[[noreturn]] void fail_not_equal(std::string_view actual, std::string_view expected,
                                 std::string_view message,
                                 std::source_location where = std::source_location::current());

// A failure that carries the case's message followed by the description of an error.
[[noreturn]] void fail_with_error(std::string_view message, std::string_view description,
                                  std::source_location where = std::source_location::current());

template <typename Actual, typename Expected>
void check_eq(const Actual& actual, const Expected& expected, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
  if (!(actual == expected)) {
    fail_not_equal(repr(actual), repr(expected), message, where);
  }
}

// Byte-for-byte equality; a failure names the first differing offset.
void check_bytes_eq(std::string_view actual, std::string_view expected,
                    std::source_location where = std::source_location::current());

// An unexpected error result: fails with the error's description alone.
void check_ok(const std::error_code& error,
              std::source_location where = std::source_location::current());

// An expectation on an absent value: fails with the message alone.
template <typename T>
const T& expect_some(const std::optional<T>& value, std::string_view message,
                     std::source_location where = std::source_location::current()) {
  if (!value) {
    fail(std::string(message), where);
  }
  return *value;
}

// The same for a value handed over in an optional, which is handed on.
template <typename T>
T expect_some(std::optional<T>&& value, std::string_view message,
              std::source_location where = std::source_location::current()) {
  if (!value) {
    fail(std::string(message), where);
  }
  return std::move(*value);
}

template <typename T>
const T& expect_some(const T* value, std::string_view message,
                     std::source_location where = std::source_location::current()) {
  if (value == nullptr) {
    fail(std::string(message), where);
  }
  return *value;
}

// The failure on an absent value without a message of the case's own.
[[noreturn]] void fail_absent(std::source_location where = std::source_location::current());

template <typename T>
const T& check_some(const std::optional<T>& value,
                    std::source_location where = std::source_location::current()) {
  if (!value) {
    fail_absent(where);
  }
  return *value;
}

template <typename T>
const T& check_some(const T* value, std::source_location where = std::source_location::current()) {
  if (value == nullptr) {
    fail_absent(where);
  }
  return *value;
}

}  // namespace harness
