#include "test_child.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace test_child {
namespace {

namespace fs = std::filesystem;

// Longest time a mode that waits to be released or killed keeps running, should nobody do so.
constexpr auto longest_wait = std::chrono::seconds(30);

fs::path path_of(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string text_of(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Length-prefixed, so empty arguments and arguments holding line breaks stay unambiguous.
int print_args(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    out(std::to_string(args[i].size()) + ":" + args[i] + "\n");
  }
  return 0;
}

int print_env(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto value = env_value(args[i]);
    out(value ? args[i] + "=" + *value + "\n" : args[i] + " unset\n");
  }
  return 0;
}

int count_stdin() {
  std::size_t total = 0;
  char chunk[4096];
  while (std::size_t count = std::fread(chunk, 1, sizeof chunk, stdin)) {
    total += count;
  }
  out(std::ferror(stdin) ? "read error\n" : std::to_string(total) + "\n");
  return 0;
}

// The byte at offset i is 'a' + i % 26, so the reader can check order as well as size.
std::string pattern(std::size_t from, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + (from + i) % 26);
  }
  return bytes;
}

// Writes `mebibytes` MiB to standard error, and nothing to standard output.
int flood_stderr(const std::string& mebibytes) {
  std::size_t total = std::strtoul(mebibytes.c_str(), nullptr, 10) * 1024 * 1024;
  constexpr std::size_t block = 1024 * 1024;
  for (std::size_t written = 0; written < total; written += block) {
    std::string bytes = pattern(written, block);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stderr) != bytes.size()) {
      return 1;
    }
  }
  return 0;
}

// Writes `count` bytes of the pattern to each output stream, in turns of a few KiB.
int write_both(const std::string& count) {
  std::size_t total = std::strtoul(count.c_str(), nullptr, 10);
  constexpr std::size_t turn = 4000;
  for (std::size_t written = 0; written < total; written += turn) {
    std::string piece = pattern(written, std::min(turn, total - written));
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size() ||
        std::fflush(stdout) != 0 ||
        std::fwrite(piece.data(), 1, piece.size(), stderr) != piece.size()) {
      return 1;
    }
  }
  return 0;
}

// Writes its process id to `started`, then holds its streams open until `release` exists.
int wait_for_release(const std::string& started, const std::string& release) {
  // Renamed into place, so a reader never sees the file without the id.
  auto partial = path_of(started + ".part");
  std::ofstream(partial) << own_process_id() << "\n";
  std::error_code error;
  fs::rename(partial, path_of(started), error);
  auto give_up = std::chrono::steady_clock::now() + longest_wait;
  while (!fs::exists(path_of(release), error)) {
    if (std::chrono::steady_clock::now() > give_up) {
      out("gave up\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out("released\n");
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  std::string_view mode = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (mode == "args") {
    return print_args(args);
  }
  if (mode == "env") {
    return print_env(args);
  }
  if (mode == "cwd") {
    out(text_of(fs::current_path()) + "\n");
    return 0;
  }
  if (mode == "stdin") {
    return count_stdin();
  }
  if (mode == "flood" && args.size() > 1) {
    return flood_stderr(args[1]);
  }
  if (mode == "both" && args.size() > 1) {
    return write_both(args[1]);
  }
  if (mode == "exit" && args.size() > 1) {
    return static_cast<int>(std::strtoul(args[1].c_str(), nullptr, 0));
  }
  if (mode == "wait" && args.size() > 2) {
    return wait_for_release(args[1], args[2]);
  }
  // Exits at once, leaving behind a process of its own that holds both output streams and
  // waits as "wait" does.
  if (mode == "leave-holder" && args.size() > 2) {
    return start_again({"wait", args[1], args[2]}) ? 0 : 1;
  }
  // Leaves such a process behind, then waits itself; the holder's id goes to STARTED.holder.
  if (mode == "wait-with-holder" && args.size() > 2) {
    if (!start_again({"wait", args[1] + ".holder", args[2]})) {
      return 1;
    }
    return wait_for_release(args[1], args[2]);
  }
  if (!args.empty()) {
    if (auto code = run_system_mode(args)) {
      return *code;
    }
  }
  std::fputs("test_child: unknown mode\n", stderr);
  return 100;
}

}  // namespace test_child
