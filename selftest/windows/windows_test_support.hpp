#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/temp_dir.hpp"

// What the Windows tests share: the programs they start, scoped changes of this process's
// state, and looks at files and processes that do not depend on the code under test.
namespace windows_test {

// The programs built with the tests, as this process reaches them.
std::filesystem::path child_path();
std::filesystem::path live_suite_path();
std::filesystem::path bundled_kiv_path();

std::string utf8(std::wstring_view wide);

platform::TempDir make_temp_dir();

void touch(const std::filesystem::path& path);

// Whether anything is at `path`, without following a link there.
bool present(const std::filesystem::path& path);

// Waits for `path` to appear; false if it has not after half a minute.
bool wait_for_file(const std::filesystem::path& path);

std::optional<std::wstring> read_env_wide(const wchar_t* name);

std::error_code file_not_found();

// Whether the process whose id starts `id_line` is gone, or goes within ten seconds.
bool process_ends(const std::string& id_line);

bool under_wine();

// Removes `path` with the build machine's rm, for what Wine cannot remove; false if it stays.
bool remove_with_unix_tools(const std::filesystem::path& path);

// Under Wine, a Unix symbolic link to a file; false elsewhere.
bool plant_unix_file_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Plants at `link` a directory link to `target`: a junction, or under Wine, which cannot
// make one, a Unix symbolic link, which Wine shows as a reparse point.
bool plant_directory_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Sets or, given null, removes a variable of this process while alive; restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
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

}  // namespace windows_test
