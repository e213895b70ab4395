/*
 * Defines the "file" error category and the portable file helpers. These are a UTF-8 read built on
 * the platform's read_file, directory creation and an existence test that report errors rather
 * than throw, and a path's UTF-8 form for display.
 */
#include "platform/file.hpp"

#include "platform/text.hpp"

namespace platform {
namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int value) const override {
    switch (static_cast<file_errc>(value)) {
      case file_errc::not_regular_file:
        return "not a regular file";
      case file_errc::too_large:
        // Shifting by 20 gives whole MiB, rounded down.
        return "larger than the " + std::to_string(largest_file_read >> 20) +
               " MiB that a file read takes";
    }
    return "unknown file error";
  }
};

}  // namespace

const std::error_category& file_category() noexcept {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(file_errc error) noexcept {
  return {static_cast<int>(error), file_category()};
}

std::error_code read_utf8_file(const std::filesystem::path& path, std::string& text) {
  ByteBuffer bytes;
  if (auto error = read_file(path, bytes)) {
    return error;
  }
  // Invalid bytes fail the whole read instead of being replaced, and `text` keeps its old content
  // on any failure.
  if (!is_valid_utf8(bytes.view())) {
    return make_error_code(text_error::invalid_utf8);
  }
  text.assign(bytes.view());
  return {};
}

std::error_code create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return error;
}

bool exists(const std::filesystem::path& path) {
  std::error_code error;
  // An error while checking counts as absent.
  return std::filesystem::exists(path, error);
}

std::string display(const std::filesystem::path& path) {
  // u8string holds char8_t, so its bytes are reinterpreted as char.
  auto text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace platform
