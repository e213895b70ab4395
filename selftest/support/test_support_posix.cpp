/*
 * POSIX forms of the process and environment checks: kill with signal 0 probes a process,
 * /proc/<id>/stat tells whether it has ended, and getenv, setenv and unsetenv handle variables.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace selftest {

bool process_is_gone(long id) {
  // Signal 0 sends nothing and only checks; ESRCH means no process has the id, so a zombie, which
  // still exists, is not gone.
  return ::kill(static_cast<pid_t>(id), 0) == -1 && errno == ESRCH;
}

bool process_ends(long id) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // A stat file that cannot be read means the process has gone. 2000 tries of 5 ms make the ten
    // seconds.
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      return true;
    }
    auto state = line.find(") ");
    // The state letter follows ") " after the command name; Z is a zombie and X a dead process.
    if (state != std::string::npos && (line[state + 2] == 'Z' || line[state + 2] == 'X')) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void set_env(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

const char* temp_root_variable() {
  return "TMPDIR";
}

bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

}  // namespace selftest
