#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::posix {

// Makes this process the reaper of its orphaned descendants: whatever a child starts and leaves
// behind, in its process group or in a session of its own, becomes a child of ours when its
// parent ends, where it can be found and ended. Idempotent.
void adopt_orphans();

// What marks a process as started by one run.
struct RunMarks {
  pid_t group = -1;              // the run's child leads this process group
  std::string dir;               // a directory unique to the run: "" for none
  ino_t pipe_inode[2] = {0, 0};  // the run's output pipes; 0 for none
};

// The children that their runs still own and reap themselves. It is asked after each listing
// of our children and must wait for a start in progress: a child between its fork and its exec
// still holds our descriptors and environment, and would look like any run's leftover.
using OwnedChildren = std::vector<pid_t> (*)();

// Kills and reaps every child of ours that `marks` name, again until none is left, and returns
// how many there were. A child belongs to the run when it is in the run's process group, holds
// one of its output pipes, or has its working directory, an open file or an environment value
// at or below `marks.dir`. Each pass reaps what it killed, so the killed processes' own children
// have become ours before the next pass looks.
std::size_t end_leftovers(const RunMarks& marks, OwnedChildren owned) noexcept;

// Kills and reaps every child of ours but the owned ones, again until none is left; for a suite
// that ends or is interrupted.
void end_all_children(OwnedChildren owned) noexcept;

}  // namespace platform::posix
