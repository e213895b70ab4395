#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/temp_dir.hpp"

// What the self-tests share. Files, processes and the environment are looked at here without the
// platform layer's own functions, so a test never takes the code under test as its witness.
namespace selftest {

// A fresh temporary directory; a failure to make one fails the test.
platform::TempDir make_temp_dir(const char* prefix = "selftest-");

// A path as UTF-8 text, as the platform layer's commands take it.
std::string utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

void touch(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

// Whether anything is at `path`, without following a link there.
bool present(const std::filesystem::path& path);

// Waits for `path` to appear; false if it has not after half a minute.
bool wait_for_file(const std::filesystem::path& path);

// The process id written into the file at `path`, 0 when there is none.
long read_process_id(const std::filesystem::path& path);

// Whether the process is gone and reaped already.
bool process_is_gone(long id);

// Whether the process has ended or ends within ten seconds; a zombie has ended.
bool process_ends(long id);

// A variable of this process's environment as UTF-8, read without the platform layer.
std::optional<std::string> env_value(const char* name);

// Sets or, given null, removes a variable of this process while alive; restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes this process's working directory while alive.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

// Whether `error` says that a file or directory is not there, as the system says it.
bool is_not_found(const std::error_code& error);

// Sets a variable of this process, or removes it given null; for the scoped change above.
void set_env(const char* name, const char* value);

// The variable of the environment that chooses where temporary directories go.
const char* temp_root_variable();

}  // namespace selftest

// Table rows show by their names in test listings, not as raw bytes.
template <typename Row>
requires requires(const Row& row) {
  std::string_view(row.name);
}
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}
