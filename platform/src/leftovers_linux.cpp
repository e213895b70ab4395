// Finding what a tool left behind, through /proc: every orphan among our descendants is
// reparented to us (we are its subreaper), so the leftovers of a run are among our own children,
// and what they still share with the run (process group, output pipes, the run's directory)
// tells which run they belong to.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/leftovers.hpp"
#include "posix/unique_fd.hpp"

namespace platform::posix {
namespace {

// Enough passes for any tree that a killed process could still have grown.
constexpr int most_passes = 10'000;
// A process environment is read up to this size; a value naming the run's directory is found
// long before that in any real environment.
constexpr std::size_t environment_read_limit = 1 << 20;
// A /proc/PID/stat line comes whole in the first read, so one read is all it takes.
constexpr std::size_t stat_read_limit = 1;

struct ChildInfo {
  pid_t pid = 0;
  pid_t group = 0;
};

// Reads the file `name` below the directory open as `dir_fd`, stopping once `limit` bytes are in
// (a read takes up to 4096 bytes at a time).
std::string read_small(int dir_fd, const char* name, std::size_t limit) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd) {
    return text;
  }
  char chunk[4096];
  while (text.size() < limit) {
    ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return text;
}

bool parse_number(std::string_view text, long& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "pid (comm) state ppid pgrp ...": the command name may hold blanks and parentheses, so the
// fields are counted from its last closing parenthesis.
bool parse_stat(std::string_view stat, pid_t& parent, pid_t& group) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) {
    return false;
  }
  std::string_view rest = stat.substr(close + 1);
  long fields[2] = {0, 0};
  for (int index = -1; index < 2; ++index) {  // skip the state, then read ppid and pgrp
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    auto end = std::min(rest.find(' '), rest.size());
    if (index >= 0 && !parse_number(rest.substr(0, end), fields[index])) {
      return false;
    }
    rest.remove_prefix(end);
  }
  parent = static_cast<pid_t>(fields[0]);
  group = static_cast<pid_t>(fields[1]);
  return true;
}

// The lowest id worth a look when every process sought was started after `first`, which is still
// in use: ids grow, so theirs are above it, unless the ids wrapped around since; then every
// process is looked at. None when no process at all was started after `first`.
std::optional<pid_t> lowest_id_after(pid_t first) {
  UniqueFd last(::open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC));
  char text[32] = {};
  long last_id = 0;
  if (!last || ::read(last.get(), text, sizeof text - 1) <= 0 ||
      !parse_number(std::string_view(text, std::strcspn(text, "\n")), last_id)) {
    return 0;
  }
  if (last_id == first) {
    return std::nullopt;
  }
  return last_id > first ? first + 1 : 0;
}

// Our children started after `first`, zombies included. A listing of /proc per call, with a
// look at every process started after `first`: there is no cheaper way where
// /proc/PID/task/TID/children is not built into the kernel.
std::vector<ChildInfo> our_children_after(pid_t first) {
  std::vector<ChildInfo> children;
  const auto lowest = lowest_id_after(first);
  if (!lowest) {
    return children;
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return children;
  }
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    long pid = 0;
    if (!parse_number(entry->d_name, pid) || pid < *lowest) {
      continue;
    }
    std::string stat_name = std::string(entry->d_name) + "/stat";
    pid_t parent = 0;
    pid_t group = 0;
    if (parse_stat(read_small(::dirfd(proc), stat_name.c_str(), stat_read_limit), parent, group) &&
        parent == self) {
      children.push_back({static_cast<pid_t>(pid), group});
    }
  }
  ::closedir(proc);
  return children;
}

bool is_at_or_below(std::string_view path, std::string_view dir) {
  return !dir.empty() && path.starts_with(dir) &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string link_target(int dir_fd, const char* name) {
  char target[4096];
  ssize_t length = ::readlinkat(dir_fd, name, target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool environment_names(std::string_view environment, std::string_view dir) {
  while (!environment.empty()) {
    auto end = std::min(environment.find('\0'), environment.size());
    std::string_view entry = environment.substr(0, end);
    auto equals = entry.find('=');
    if (equals != std::string_view::npos && is_at_or_below(entry.substr(equals + 1), dir)) {
      return true;
    }
    environment.remove_prefix(std::min(end + 1, environment.size()));
  }
  return false;
}

bool holds_run_file(int process_fd, const RunMarks& marks) {
  UniqueFd fds(::openat(process_fd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fds) {
    return false;
  }
  DIR* listing = ::fdopendir(fds.release());
  if (listing == nullptr) {
    return false;
  }
  bool found = false;
  while (dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::string target = link_target(::dirfd(listing), entry->d_name);
    for (ino_t inode : marks.pipe_inode) {
      found = found || (inode != 0 && target == "pipe:[" + std::to_string(inode) + "]");
    }
    found = found || is_at_or_below(target, marks.dir);
    if (found) {
      break;
    }
  }
  ::closedir(listing);
  return found;
}

bool belongs_to_run(const ChildInfo& child, const RunMarks& marks) {
  if (child.group == marks.group) {
    return true;
  }
  std::string name = "/proc/" + std::to_string(child.pid);
  UniqueFd process_fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!process_fd) {
    return false;
  }
  return is_at_or_below(link_target(process_fd.get(), "cwd"), marks.dir) ||
         holds_run_file(process_fd.get(), marks) ||
         (!marks.dir.empty() &&
          environment_names(read_small(process_fd.get(), "environ", environment_read_limit),
                            marks.dir));
}

void kill_and_reap(pid_t pid) noexcept {
  ::kill(pid, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) < 0 && errno == EINTR) {
  }
}

// Ends every child that `chosen` picks among those no run owns, pass after pass, and returns
// how many it ended.
template <typename Choice>
std::size_t end_children(pid_t first, OwnedChildren owned, Choice chosen) noexcept {
  std::size_t ended = 0;
  try {
    for (int pass = 0; pass < most_passes; ++pass) {
      std::size_t before = ended;
      auto children = our_children_after(first);
      // Asked after the listing, so every child in it that a run started is already owned.
      auto owned_now = owned();
      for (const ChildInfo& child : children) {
        bool is_owned = std::find(owned_now.begin(), owned_now.end(), child.pid) != owned_now.end();
        if (!is_owned && chosen(child)) {
          kill_and_reap(child.pid);
          ++ended;
        }
      }
      if (ended == before) {
        break;
      }
    }
  } catch (...) {
    // Out of memory while listing: what was found so far has been ended.
  }
  return ended;
}

}  // namespace

void adopt_orphans() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

std::size_t end_leftovers(const RunMarks& marks, OwnedChildren owned) noexcept {
  // Whatever the run's child started came after it.
  return end_children(marks.group, owned,
                      [&marks](const ChildInfo& child) { return belongs_to_run(child, marks); });
}

void end_all_children(OwnedChildren owned) noexcept {
  end_children(::getpid(), owned, [](const ChildInfo&) { return true; });
}

}  // namespace platform::posix
