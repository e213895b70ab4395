#pragma once

#include <optional>
#include <string>
#include <vector>

// A child for the process runner tests: its first argument picks what it reports or does, so
// every observation the runner's contract talks about comes back on its standard streams or in
// files that the test names. The modes are the same on every system; a few that only one system
// has (a signal, an environment block) belong to that system's part.
namespace test_child {

// Runs the mode that args[0] names with the arguments after it, all UTF-8; returns the exit code.
int run(const std::vector<std::string>& args);

// The system's part.
long own_process_id();
std::optional<std::string> env_value(const std::string& name);
// Starts this program again with `args`, sharing the standard streams, and does not wait.
bool start_again(const std::vector<std::string>& args);
// The modes of this system alone; empty when `args[0]` names none.
std::optional<int> run_system_mode(const std::vector<std::string>& args);

}  // namespace test_child
