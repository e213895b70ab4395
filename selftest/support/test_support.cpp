/*
 * Shared test helpers built on the standard library alone: a temporary directory, paths to and
 * from UTF-8, plain file reads and writes, polling for a file, and scoped changes to a variable or
 * the working directory. Each scoped class records the old value when built and puts it back when
 * destroyed.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace selftest {

namespace fs = std::filesystem;

platform::TempDir make_temp_dir(const char* prefix) {
  platform::TempDir dir;
  auto error = platform::TempDir::create(prefix, dir);
  // EXPECT rather than ASSERT, since ASSERT needs a void function; the test goes on, marked
  // failed.
  EXPECT_FALSE(error) << error.message();
  return dir;
}

std::string utf8(const fs::path& path) {
  auto text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

void touch(const fs::path& path) {
  std::ofstream(path).put('\n');
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool present(const fs::path& path) {
  std::error_code error;
  // symlink_status stops at a link, so a dangling link counts as present; on error its status
  // reads as not existing.
  return fs::exists(fs::symlink_status(path, error));
}

bool wait_for_file(const fs::path& path) {
  // 6000 tries of 5 ms give the half minute the header promises.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (present(path)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

long read_process_id(const fs::path& path) {
  long id = 0;
  // A missing or unparsable file leaves id at 0.
  std::ifstream(path) >> id;
  return id;
}

// The old value is read before the change so the destructor can restore it, or remove the variable
// if it had none.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name), old_(env_value(name)) {
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_.c_str(), old_ ? old_->c_str() : nullptr);
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) {
  fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  fs::current_path(old_);
}

}  // namespace selftest
