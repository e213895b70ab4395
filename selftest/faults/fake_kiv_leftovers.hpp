#pragma once

// Processes that fake_kiv leaves behind when it exits, as a careless or hostile kiv would.
namespace fake_kiv {

enum class Leftover {
  output_holder,  // a child in fake_kiv's process group that keeps its stdout and stderr open
  daemon,         // a process in a session of its own, on nothing of fake_kiv's, that keeps
                  // writing files into HOME
};

// Starts the leftover and returns its process id once it runs.
long start_leftover(Leftover kind);

// Whether fake_kiv was started as a leftover of another fake_kiv (Windows); it then runs as one
// and never returns.
void run_as_leftover_when_asked(int argc, char** argv);

}  // namespace fake_kiv
