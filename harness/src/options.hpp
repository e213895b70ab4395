#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harness {

enum class Format { pretty, terse, json, junit };
enum class ColorChoice { automatic, always, never };
enum class IgnoredMode { skip, only, include };

// The harness's options, as plain data read from the command line.
struct Options {
  std::vector<std::string> filters;
  std::vector<std::string> skips;
  bool exact = false;
  bool list = false;
  bool help = false;
  std::optional<unsigned> test_threads;
  Format format = Format::pretty;
  bool nocapture = false;
  bool show_output = false;
  ColorChoice color = ColorChoice::automatic;
  IgnoredMode ignored = IgnoredMode::skip;
  std::optional<std::chrono::seconds> timeout;
  std::optional<std::string> junit_path;
};

// Either the options or the text of an error that names the bad option or value.
std::variant<Options, std::string> parse_options(std::span<const char* const> args);

// The help text, for the program named `program`.
std::string usage_text(std::string_view program);

}  // namespace harness
