// Measures the suite against baselines side by side in one run and checks each ratio against its
// target; exits with 1 when a target is missed or a measured command misbehaves.
//
//   bench_driver [--scale FACTOR] [--suite PATH] [--only TITLE]
//
// Timing goes through hyperfine (-N, no shell) in short blocks whose order alternates, so drift in
// the machine's load hits both sides alike; the figures are medians of the pooled runs. Peak memory
// is GNU time's maximum resident set size. FACTOR scales every run count (0.2 for a quick look);
// PATH measures another build of the suite against the same baselines; TITLE picks the figures
// whose titles start with it (the peak memory is always measured).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_paths.hpp"
#include "platform/process.hpp"
#include "platform/shell_line.hpp"

extern char** environ;

namespace {

constexpr unsigned long long mib = 1ull << 20;
// What the noisy tool writes to standard error: its line "No live agents.\n", then padding.
constexpr unsigned long long noise_padding = 256 * mib;
constexpr unsigned long long noise_bytes = noise_padding + 16;

struct Failure {
  std::string message;
};

// The command as a POSIX shell line, quoted as the suite's own running: and rerun: lines are.
std::string command_line(const std::vector<std::string>& argv) {
  platform::Command command(argv.at(0));
  for (std::size_t at = 1; at < argv.size(); ++at) {
    command.arg(argv[at]);
  }
  return platform::shell_line(command);
}

std::string shell_quoted(std::string_view text) {
  return command_line({std::string(text)});
}

// The variables a comparison sets for both of its commands; the driver runs one thing at a time.
void apply_env(const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& [name, value] : env) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

void clear_env(const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& [name, value] : env) {
    ::unsetenv(name.c_str());
  }
}

std::string temp_path(std::string_view stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/live-bench-" +
         std::to_string(::getpid()) + "-" + std::string(stem);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `argv` with standard output and error sent to `output_path`; returns its exit status.
int run_to_file(const std::vector<std::string>& argv, const std::string& output_path) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> pointers;
  for (const auto& arg : argv) {
    pointers.push_back(const_cast<char*>(arg.c_str()));
  }
  pointers.push_back(nullptr);
  pid_t pid = -1;
  int error = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw Failure{"cannot start " + argv[0] + ": " + std::strerror(error)};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw Failure{"cannot wait for " + argv[0]};
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Comparison {
  std::string title;
  std::vector<std::string> subject;
  std::vector<std::string> baseline;
  std::vector<std::pair<std::string, std::string>> env;
  int blocks;
  int runs_per_block;
  std::optional<double> target;  // the highest ratio allowed; none: a figure for information
  int warmups = 2;               // before the first block; a build needs none
  std::optional<double> seconds_limit = std::nullopt;  // the subject's longest median allowed
};

struct Timing {
  double subject;   // median seconds
  double baseline;  // median seconds
  std::size_t runs;
};

// Pooled medians of both commands over alternating hyperfine blocks.
Timing time_side_by_side(const Comparison& comparison, double scale) {
  int runs = std::max(1, static_cast<int>(comparison.runs_per_block * scale + 0.5));
  int blocks = std::max(2, static_cast<int>(comparison.blocks * scale + 0.5));
  std::vector<double> subject_times;
  std::vector<double> baseline_times;
  std::string json_path = temp_path("hyperfine.json");
  std::string log_path = temp_path("hyperfine.log");
  apply_env(comparison.env);
  for (int block = 0; block < blocks; ++block) {
    bool subject_first = block % 2 == 0;
    const auto& first = subject_first ? comparison.subject : comparison.baseline;
    const auto& second = subject_first ? comparison.baseline : comparison.subject;
    std::vector<std::string> argv{"hyperfine",
                                  "-N",
                                  "--style",
                                  "none",
                                  "--warmup",
                                  std::to_string(block == 0 ? comparison.warmups : 0),
                                  "--runs",
                                  std::to_string(runs),
                                  "--export-json",
                                  json_path,
                                  command_line(first),
                                  command_line(second)};
    if (run_to_file(argv, log_path) != 0) {
      clear_env(comparison.env);
      throw Failure{comparison.title + ": hyperfine failed:\n" + read_text(log_path)};
    }
    auto results = nlohmann::json::parse(read_text(json_path)).at("results");
    auto& first_times = subject_first ? subject_times : baseline_times;
    auto& second_times = subject_first ? baseline_times : subject_times;
    for (double seconds : results.at(0).at("times")) {
      first_times.push_back(seconds);
    }
    for (double seconds : results.at(1).at("times")) {
      second_times.push_back(seconds);
    }
  }
  clear_env(comparison.env);
  std::remove(json_path.c_str());
  std::remove(log_path.c_str());
  return {median(subject_times), median(baseline_times), subject_times.size()};
}

// GNU time's maximum resident set size of `argv`, in bytes, the highest of `runs` runs.
unsigned long long peak_memory(const std::vector<std::string>& argv, int runs,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  std::string report_path = temp_path("time.txt");
  std::string log_path = temp_path("time.log");
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report_path};
  timed.insert(timed.end(), argv.begin(), argv.end());
  unsigned long long peak = 0;
  apply_env(env);
  for (int run = 0; run < runs; ++run) {
    if (run_to_file(timed, log_path) != 0) {
      clear_env(env);
      throw Failure{"under /usr/bin/time, " + command_line(argv) + " failed:\n" +
                    read_text(log_path) + read_text(report_path)};
    }
    std::string report = read_text(report_path);
    unsigned long long kib = 0;
    auto [end, error] = std::from_chars(report.data(), report.data() + report.size(), kib);
    if (error != std::errc() || end == report.data()) {
      clear_env(env);
      throw Failure{"unreadable /usr/bin/time report: " + report};
    }
    peak = std::max(peak, kib * 1024);
  }
  clear_env(env);
  std::remove(report_path.c_str());
  std::remove(log_path.c_str());
  return peak;
}

// Runs `argv` once and returns its whole output; a failed run is a failure of the bench.
std::string output_of(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  std::string path = temp_path("output.txt");
  apply_env(env);
  int status = run_to_file(argv, path);
  clear_env(env);
  std::string output = read_text(path);
  std::remove(path.c_str());
  if (status != 0) {
    throw Failure{command_line(argv) + " exited with " + std::to_string(status) + ":\n" + output};
  }
  return output;
}

// The draining comparison is only fair when both sides carry every byte the tool writes.
void check_noise_is_carried(const std::string& suite) {
  std::vector<std::pair<std::string, std::string>> noisy{{"KIV_BINARY", bench_paths::noisy_tool}};
  std::string report = output_of(
      {suite, "--exact", "golden_list_empty", "--show-output", "--color", "never"}, noisy);
  std::string expected = std::to_string(noise_bytes) + " bytes on stderr";
  if (report.find(expected) == std::string::npos) {
    throw Failure{"the suite did not capture the noisy tool's " + expected + ":\n" + report};
  }
  std::string counted = output_of(
      {"sh", "-c", shell_quoted(bench_paths::noisy_tool) + " live list 2>&1 >/dev/null | wc -c"},
      {});
  if (std::stoull(counted) != noise_bytes) {
    throw Failure{"the pipeline to cat carried " + counted + " bytes, not " +
                  std::to_string(noise_bytes)};
  }
}

// A shell line that clones the project's last commit into a fresh directory, runs `steps` there
// (with $repo set to the clone) and removes the directory, keeping the steps' exit status.
std::string in_fresh_clone(const std::string& steps) {
  return "dir=$(mktemp -d) && repo=$dir/repo && git clone -q " +
         shell_quoted(bench_paths::project_root) + " \"$repo\" && (" + steps +
         ") >\"$dir/log\" 2>&1; status=$?; [ $status = 0 ] || cat \"$dir/log\" >&2; rm -rf "
         "\"$dir\"; "
         "exit $status";
}

// From a fresh clone to the suite's verdict, `make` as it is, against what `make` did before it
// built only what the verdict needs: every target, each file compiled on its own, then the run.
Comparison first_verdict() {
  std::string every_target =
      "cmake -S \"$repo\" -B \"$repo/build\" -G Ninja -DCMAKE_BUILD_TYPE=Debug "
      "-DLIVE_SUITE_UNITY_BUILD=OFF && cmake --build \"$repo/build\" -j \"$(nproc)\" && "
      "\"$repo/build/tests/live_suite\"";
  Comparison comparison{"fresh clone to first verdict: make vs all",
                        {"sh", "-c", in_fresh_clone("make -C \"$repo\"")},
                        {"sh", "-c", in_fresh_clone(every_target)},
                        {},
                        2,
                        1,
                        1.0 / 3};
  comparison.warmups = 0;
  comparison.seconds_limit = 30;
  return comparison;
}

std::string load_average() {
  std::string text = read_text("/proc/loadavg");
  return text.substr(0, text.find(' '));
}

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
  return text;
}

std::string fixed(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

struct Settings {
  double scale = 1.0;
  std::string suite = bench_paths::suite;
  std::string only;  // the figures whose titles start so; empty: all
};

Settings parse_settings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; i += 2) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) {
      throw Failure{"usage: bench_driver [--scale FACTOR] [--suite PATH] [--only TITLE]"};
    }
    if (option == "--scale") {
      char* end = nullptr;
      settings.scale = std::strtod(argv[i + 1], &end);
      if (end == argv[i + 1] || *end != '\0' || !(settings.scale > 0)) {
        throw Failure{"--scale takes a number > 0"};
      }
    } else if (option == "--suite") {
      settings.suite = argv[i + 1];
    } else if (option == "--only") {
      settings.only = argv[i + 1];
    } else {
      throw Failure{"usage: bench_driver [--scale FACTOR] [--suite PATH] [--only TITLE]"};
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings settings = parse_settings(argc, argv);
    // Each comparison names its own tool; a caller's choice must not leak into the others.
    ::unsetenv("KIV_BINARY");
    ::unsetenv("NOISY_TOOL_BYTES");
    const double scale = settings.scale;
    const std::string& suite = settings.suite;
    const std::string noisy = bench_paths::noisy_tool;
    std::vector<Comparison> comparisons{
        {"whole suite vs floor (14 cases, bundled kiv)",
         {suite},
         {bench_paths::floor},
         {{"KIV_BINARY", bench_paths::kiv}},
         12,
         4,
         1.15},
        // A pipe's throughput swings with whether writer and reader share a CPU, so the
        // drain takes more runs than its length alone would need.
        {"drain 256 MiB stderr vs sh | cat",
         {suite, "--exact", "golden_list_empty"},
         {"sh", "-c", shell_quoted(noisy) + " live list 2>&1 >/dev/null | cat >/dev/null"},
         {{"KIV_BINARY", noisy}},
         10,
         3,
         1.3},
        {"start-up: --list vs trivial C",
         {suite, "--list"},
         {bench_paths::trivial},
         {},
         10,
         30,
         2.0},
        {"one case, instant tool, vs floor",
         {suite, "--exact", "golden_clear_psyche_none"},
         {bench_paths::floor, "golden_clear_psyche_none"},
         {{"KIV_BINARY", bench_paths::trivial}},
         10,
         10,
         std::nullopt},
        first_verdict(),
    };

    std::string load = load_average();
    std::cout << "load average at start: " << load << "\n";
    if (std::stod(load) >= 0.5) {
      std::cout << "warning: the machine is busy; other work skews both sides of each ratio\n";
    }
    check_noise_is_carried(suite);
    bool all_met = true;
    std::cout << "\n"
              << "benchmark                                      subject      baseline     ratio  "
                 "target   runs\n";
    for (const auto& comparison : comparisons) {
      if (!comparison.title.starts_with(settings.only)) {
        continue;
      }
      Timing timing = time_side_by_side(comparison, scale);
      double ratio = timing.subject / timing.baseline;
      bool met = (!comparison.target || ratio <= *comparison.target) &&
                 (!comparison.seconds_limit || timing.subject <= *comparison.seconds_limit);
      all_met = all_met && met;
      std::string target =
          comparison.target ? "<= " + fixed(*comparison.target, "%.2f") + "x" : "(info)";
      std::printf("%-46s %-12s %-12s %5sx %-8s %zu  %s\n", comparison.title.c_str(),
                  milliseconds(timing.subject).c_str(), milliseconds(timing.baseline).c_str(),
                  fixed(ratio, "%.2f").c_str(), target.c_str(), timing.runs,
                  comparison.target ? (met ? "met" : "MISSED") : "");
      if (comparison.seconds_limit) {
        std::printf("%-46s %.1f s, limit %.0f s\n", "  subject's own time", timing.subject,
                    *comparison.seconds_limit);
      }
      if (!comparison.target) {
        std::printf("%-46s %s per case\n", "  harness cost (subject - baseline)",
                    milliseconds(timing.subject - timing.baseline).c_str());
      }
      std::fflush(stdout);
    }

    int memory_runs = std::max(1, static_cast<int>(3 * scale + 0.5));
    unsigned long long suite_peak =
        peak_memory({suite, "--exact", "golden_list_empty"}, memory_runs, {{"KIV_BINARY", noisy}});
    unsigned long long pipeline_peak = peak_memory(
        {"sh", "-c", shell_quoted(noisy) + " live list 2>&1 >/dev/null | cat >/dev/null"},
        memory_runs, {});
    double limit = 1.5 * static_cast<double>(noise_bytes) + 16.0 * mib;
    bool memory_met = static_cast<double>(suite_peak) <= limit;
    all_met = all_met && memory_met;
    std::printf(
        "\npeak RSS draining %.1f MiB: suite %.1f MiB (%.2fx the capture), sh | cat %.1f MiB; "
        "limit 1.5x capture + 16 MiB = %.1f MiB  %s\n",
        static_cast<double>(noise_bytes) / mib, static_cast<double>(suite_peak) / mib,
        static_cast<double>(suite_peak) / static_cast<double>(noise_bytes),
        static_cast<double>(pipeline_peak) / mib, limit / mib, memory_met ? "met" : "MISSED");
    std::cout << "load average at end: " << load_average() << "\n";
    if (!all_met) {
      std::cout << "\na target was missed\n";
      return 1;
    }
    std::cout << "\nevery target met\n";
    return 0;
  } catch (const Failure& failure) {
    std::cerr << "bench_driver: " << failure.message << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "bench_driver: " << error.what() << "\n";
    return 1;
  }
}
