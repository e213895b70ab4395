// The least a program must do to make the suite's fourteen tool runs happen: the same sandbox
// homes and files, the same tool started the same way, both outputs drained, the same number of
// runs at once. It judges nothing but the exit codes, so that a broken set-up cannot pass for a
// fast one. Its time is the yardstick the suite is measured against.
//
//   floor [CASE...]   runs the named cases (all fourteen without a name)
//
// The tool is KIV_BINARY when set, else the kiv built beside it, as for the suite.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// What a case writes into its sandbox home before the tool starts; seed_home turns each value into
// directories and files.
enum class Seed {
  none,
  repo,          // the empty project directory "repo"
  context_file,  // .qor/psyches/tracked/testid.md
  one_agent,     // repo/.varnel/LIVE_AGENT_IDS.json with one agent
  three_agents,  // the same with three agents, active hours to days ago
};

// One row of the table: the name matched against the command line, the words after "live", the
// seed, whether the tool starts in home/repo, and the only result main judges, the exit code.
struct Case {
  std::string_view name;
  std::vector<const char*> args;  // after "live"
  Seed seed;
  bool in_repo;
  int exit_code;
};

// The suite's cases in its order, with what each one writes before the run.
const std::vector<Case>& cases() {
  // Built on the first call; main reads it before any worker starts, and the Case pointers it
  // keeps into it stay valid for the whole run.
  static const std::vector<Case> table{
      {"fork_invalid_src_id_rejected", {"fork", "../etc/passwd", "safe-new"}, Seed::repo, true, 1},
      {"fork_no_context_exits_1", {"fork", "ghost-src", "ghost-new"}, Seed::repo, true, 1},
      {"golden_clear_psyche_none", {"clear-psyche", "testid"}, Seed::none, false, 0},
      {"golden_context_save", {"context-save", "testid", "inline-summary"}, Seed::none, false, 0},
      {"golden_list_empty", {"list"}, Seed::none, false, 0},
      {"golden_list_psyches_empty", {"list-psyches"}, Seed::none, false, 0},
      {"golden_psyche_download_exists",
       {"psyche-download", "testid"},
       Seed::context_file,
       false,
       0},
      {"golden_psyche_download_none", {"psyche-download", "testid"}, Seed::none, false, 1},
      {"golden_pulse_wait_too_short", {"pulse-wait", "10"}, Seed::none, false, 1},
      {"golden_unknown_cmd", {"foobar"}, Seed::none, false, 2},
      {"pick_spec_one_offline_agent_emits_auto", {"pick-spec"}, Seed::one_agent, true, 0},
      {"pick_spec_resolve_invalid_id_returns_error",
       {"pick-spec", "--resolve", "../etc/passwd"},
       Seed::repo,
       true,
       0},
      {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
       {"pick-spec"},
       Seed::three_agents,
       true,
       0},
      {"pick_spec_zero_agents_emits_prompt_new", {"pick-spec"}, Seed::repo, true, 0},
  };
  return table;
}

// Reports errno as it stands, so it must come straight after the failing call; exit ends the whole
// process, the other workers included.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void make_dir(const std::string& path) {
  // EEXIST means any entry already at the path counts as done.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    die("mkdir " + path);
  }
}

void write_file(const std::string& path, std::string_view bytes) {
  // O_CLOEXEC keeps this descriptor out of a tool that another thread spawns before the close.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    die("open " + path);
  }
  // Loops because write may take fewer bytes than asked; EINTR and a count of zero simply try
  // again.
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno != EINTR) {
      die("write " + path);
    }
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
}

// Tries the name as a file first; if that fails it opens it as a directory, empties it by
// recursion relative to its own descriptor, then removes it. O_NOFOLLOW keeps openat from
// following a link. Errors are not reported.
void remove_at(int parent_fd, const char* name) {
  if (::unlinkat(parent_fd, name, 0) == 0) {
    return;
  }
  int dir_fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    return;
  }
  // fdopendir takes over dir_fd, so closedir closes it; only when fdopendir fails is it closed by
  // hand.
  if (DIR* stream = ::fdopendir(dir_fd)) {
    while (dirent* entry = ::readdir(stream)) {
      std::string_view child = entry->d_name;
      if (child != "." && child != "..") {
        remove_at(::dirfd(stream), entry->d_name);
      }
    }
    ::closedir(stream);
  } else {
    ::close(dir_fd);
  }
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

void remove_tree(const std::string& path) {
  remove_at(AT_FDCWD, path.c_str());
}

// At 12:00:00Z with seconds_ago 10800 this gives "…T09:00:00Z"; the 20-character stamp fits the 32
// bytes.
std::string utc_stamp_ago(std::time_t seconds_ago) {
  std::time_t when = std::time(nullptr) - seconds_ago;
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return stamp;
}

// Values are pasted in as they are, so only text that needs no JSON escapes fits.
std::string agent(std::string_view id, const std::string& last_active) {
  return R"({"id":")" + std::string(id) + R"(","last_active":")" + last_active + R"("})";
}

std::string registry(const std::string& entries) {
  return R"({"version":2,"ids":[)" + entries + R"(],"last_used":"doyle"})";
}

void seed_home(const std::string& home, Seed seed) {
  const std::string repo = home + "/repo";
  switch (seed) {
    case Seed::none:
      return;
    case Seed::repo:
      make_dir(repo);
      return;
    case Seed::context_file:
      make_dir(home + "/.qor");
      make_dir(home + "/.qor/psyches");
      make_dir(home + "/.qor/psyches/tracked");
      write_file(home + "/.qor/psyches/tracked/testid.md", "test context");
      return;
    case Seed::one_agent:
      make_dir(repo);
      make_dir(repo + "/.varnel");
      write_file(repo + "/.varnel/LIVE_AGENT_IDS.json",
                 registry(agent("doyle", "2026-05-10T14:00:00Z")));
      return;
    // Stamps relative to now, written in the order 5 days, 3 hours and 1 day ago, unlike
    // one_agent's fixed stamp.
    case Seed::three_agents:
      make_dir(repo);
      make_dir(repo + "/.varnel");
      write_file(repo + "/.varnel/LIVE_AGENT_IDS.json",
                 registry(agent("deployah", utc_stamp_ago(5 * 86400)) + "," +
                          agent("doyle", utc_stamp_ago(3 * 3600)) + "," +
                          agent("todlando", utc_stamp_ago(86400))));
      return;
  }
}

bool replaced(const char* entry) {
  // Matches "NAME=" as a prefix, so "HOMEDIR=x" is kept while "HOME=x" is dropped.
  for (std::string_view name : {"HOME=", "USERPROFILE=", "QOR_HOME="}) {
    if (std::strncmp(entry, name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

struct Plan {
  std::string temp_dir;
  std::string tool;
  std::string settings;
  // Points into environ's own strings; built once, then only read by every worker.
  std::vector<char*> inherited_env;  // this process's environment without the three homes
};

// Returns the tool's exit code, or -1 when it ended by a signal.
int run_case(const Case& run, const Plan& plan) {
  std::string home = plan.temp_dir + "/floor-home-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place inside home's buffer.
  if (::mkdtemp(home.data()) == nullptr) {
    die("mkdtemp");
  }
  make_dir(home + "/.varnel");
  write_file(home + "/.varnel/settings.json", plan.settings);
  seed_home(home, run.seed);

  std::string env_home = "HOME=" + home;
  std::string env_profile = "USERPROFILE=" + home;
  std::string env_qor = "QOR_HOME=" + home + "/.qor";
  // The inherited list lacks the three homes, so after this append each of them appears exactly
  // once.
  std::vector<char*> envp = plan.inherited_env;
  envp.insert(envp.end(), {env_home.data(), env_profile.data(), env_qor.data(), nullptr});
  std::vector<char*> argv{const_cast<char*>(plan.tool.c_str()), const_cast<char*>("live")};
  for (const char* arg : run.args) {
    argv.push_back(const_cast<char*>(arg));
  }
  argv.push_back(nullptr);

  // Close-on-exec ends, so a tool started by the other thread never holds this run's pipes.
  int in[2], out[2], err[2];
  // A failure of any of the three ends the run through die.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    die("pipe2");
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string repo = home + "/repo";
  // Every in_repo case has a seed that creates repo. The child changes directory before exec,
  // which is why make_plan makes a relative tool path with a slash absolute.
  if (run.in_repo) {
    ::posix_spawn_file_actions_addchdir_np(&actions, repo.c_str());
  }
  pid_t pid = -1;
  if (int error =
          ::posix_spawn(&pid, plan.tool.c_str(), &actions, nullptr, argv.data(), envp.data())) {
    // posix_spawn returns its error instead of setting errno, so errno is set for die.
    errno = error;
    die("posix_spawn " + plan.tool);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(in[1]);
  ::close(out[1]);
  ::close(err[1]);

  // One thread drains both streams: the cheapest way to never block the tool on a full pipe.
  char buffer[64 * 1024];
  // The write ends are closed here, so a read returns 0 once the tool and anything it started
  // close them. The ends from in are closed too, so the tool sees end of file on its input.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      die("poll");
    }
    for (pollfd& stream : streams) {
      if (stream.fd >= 0 && stream.revents != 0) {
        ssize_t count = ::read(stream.fd, buffer, sizeof buffer);
        // End of file or a read error other than EINTR closes the stream; poll skips a descriptor
        // of -1. Bytes read are discarded.
        if (count <= 0 && !(count < 0 && errno == EINTR)) {
          ::close(stream.fd);
          stream.fd = -1;
          --open_streams;
        }
      }
    }
  }
  int status = 0;
  // Waits only after both streams end, so the tool never blocks on a full pipe while nobody reads.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      die("waitpid");
    }
  }
  remove_tree(home);
  // -1 matches no expected code in the table, whose codes run from 0 to 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Plan make_plan() {
  Plan plan;
  const char* temp_dir = std::getenv("TMPDIR");
  plan.temp_dir = temp_dir != nullptr && *temp_dir != '\0' ? temp_dir : "/tmp";
  const char* chosen = std::getenv("KIV_BINARY");
  // FLOOR_DEFAULT_TOOL comes from the build.
  plan.tool = chosen != nullptr ? chosen : FLOOR_DEFAULT_TOOL;
  if (!plan.tool.empty() && plan.tool.front() != '/' && plan.tool.find('/') != std::string::npos) {
    char* cwd = ::getcwd(nullptr, 0);
    plan.tool = std::string(cwd) + "/" + plan.tool;
    std::free(cwd);
  }
  // Backslashes become slashes only in the settings text; plan.tool keeps its own form.
  std::string slashes = plan.tool;
  for (char& c : slashes) {
    c = c == '\\' ? '/' : c;
  }
  // For tool "/b/kiv" this gives {"env":{"KIV":"/b/kiv","LIVE":"/b/kiv live"},"hooks":{}}.
  plan.settings =
      R"({"env":{"KIV":")" + slashes + R"(","LIVE":")" + slashes + R"( live"},"hooks":{}})";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) {
      plan.inherited_env.push_back(*entry);
    }
  }
  return plan;
}

}  // namespace

int main(int argc, char** argv) {
  // Cases come in table order. A name given twice selects its case once, and unknown names are
  // ignored unless nothing matches.
  std::vector<const Case*> chosen;
  for (const Case& candidate : cases()) {
    bool named = argc == 1;
    for (int i = 1; i < argc; ++i) {
      named = named || candidate.name == argv[i];
    }
    if (named) {
      chosen.push_back(&candidate);
    }
  }
  if (chosen.empty()) {
    std::fprintf(stderr, "floor: no case matches\n");
    return 2;
  }
  const Plan plan = make_plan();
  std::vector<int> codes(chosen.size());
  // Each slot is claimed by exactly one thread, and codes are read only after every join.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t slot; (slot = next++) < chosen.size();) {
      codes[slot] = run_case(*chosen[slot], plan);
    }
  };
  // hardware_concurrency may return 0, hence the floor of 1. The calling thread is one worker:
  // with 8 threads and 14 cases, 7 more threads start.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads && i < chosen.size(); ++i) {
    workers.emplace_back(work);
  }
  work();
  for (auto& worker : workers) {
    worker.join();
  }
  int status = 0;
  // Every mismatch is reported, not only the first one.
  for (std::size_t slot = 0; slot < chosen.size(); ++slot) {
    if (codes[slot] != chosen[slot]->exit_code) {
      std::fprintf(stderr, "floor: %s: the tool exited with %d, not %d\n",
                   std::string(chosen[slot]->name).c_str(), codes[slot], chosen[slot]->exit_code);
      status = 1;
    }
  }
  return status;
}
