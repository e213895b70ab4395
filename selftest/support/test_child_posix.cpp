/*
 * The POSIX side of the test child: the process id and variables come from getpid and getenv, a
 * restart is a bare fork that runs the mode in the copy without exec, and a "kill" mode ends the
 * process by SIGKILL.
 */
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "test_child.hpp"

namespace test_child {

long own_process_id() {
  return static_cast<long>(::getpid());
}

std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

bool start_again(const std::vector<std::string>& args) {
  // Flushed first, or bytes still buffered would be written by both processes.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = run(args);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return pid > 0;
}

std::optional<int> run_system_mode(const std::vector<std::string>& args) {
  if (args[0] == "kill") {
    std::raise(SIGKILL);
  }
  return std::nullopt;
}

}  // namespace test_child

int main(int argc, char** argv) {
  return test_child::run(std::vector<std::string>(argv + 1, argv + argc));
}
