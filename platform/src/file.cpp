#include "platform/file.hpp"

#include "platform/text.hpp"

namespace platform {

std::error_code read_utf8_file(const std::filesystem::path& path, std::string& text) {
  ByteBuffer bytes;
  if (auto error = read_file(path, bytes)) {
    return error;
  }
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
  return std::filesystem::exists(path, error);
}

std::string display(const std::filesystem::path& path) {
  auto text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace platform
