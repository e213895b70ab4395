// A child for the process runner tests: its first argument picks what it reports or does, so
// every observation the runner's contract talks about comes back on its standard output.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Length-prefixed, so empty arguments and arguments holding newlines stay unambiguous.
int print_args(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::printf("%zu:%s\n", std::strlen(argv[i]), argv[i]);
  }
  return 0;
}

int print_env(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const char* value = std::getenv(argv[i]);
    if (value == nullptr) {
      std::printf("%s unset\n", argv[i]);
    } else {
      std::printf("%s=%s\n", argv[i], value);
    }
  }
  return 0;
}

int print_cwd() {
  std::printf("%s\n", std::filesystem::current_path().c_str());
  return 0;
}

int count_stdin() {
  std::size_t total = 0;
  char chunk[4096];
  for (;;) {
    ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0) {
      std::printf("read error\n");
      return 1;
    }
    if (count == 0) {
      break;
    }
    total += static_cast<std::size_t>(count);
  }
  std::printf("%zu\n", total);
  return 0;
}

// The byte at offset i is 'a' + i % 26, so the reader can check order as well as size.
int flood_stderr(const char* mebibytes) {
  std::size_t total = std::strtoul(mebibytes, nullptr, 10) * 1024 * 1024;
  std::string block(1024 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>('a' + i % 26);
  }
  // 1 MiB is a multiple of 2 but not of 26: each block continues the pattern where the last ended.
  for (std::size_t written = 0; written < total;) {
    std::size_t phase = written % 26;
    std::string_view rest(block);
    rest = rest.substr(phase, std::min(rest.size() - phase, total - written));
    if (std::fwrite(rest.data(), 1, rest.size(), stderr) != rest.size()) {
      return 1;
    }
    written += rest.size();
  }
  return 0;
}

// Writes `count` bytes of the same pattern to each output stream, in turns of a few KiB.
int write_both(const char* count) {
  std::size_t total = std::strtoul(count, nullptr, 10);
  constexpr std::size_t turn = 4000;
  char piece[turn];
  for (std::size_t written = 0; written < total;) {
    std::size_t size = std::min(turn, total - written);
    for (std::size_t i = 0; i < size; ++i) {
      piece[i] = static_cast<char>('a' + (written + i) % 26);
    }
    if (std::fwrite(piece, 1, size, stdout) != size || std::fflush(stdout) != 0 ||
        std::fwrite(piece, 1, size, stderr) != size) {
      return 1;
    }
    written += size;
  }
  return 0;
}

// Reports that it runs by writing its process id to `started`, then holds its streams open
// until `release` exists; the cap keeps a broken runner from hanging the test forever.
int wait_for_release(const char* started, const char* release) {
  // Renamed into place, so a reader never sees the file without the id.
  std::string partial = std::string(started) + ".part";
  if (std::FILE* marker = std::fopen(partial.c_str(), "w")) {
    std::fprintf(marker, "%ld\n", static_cast<long>(::getpid()));
    std::fclose(marker);
    std::rename(partial.c_str(), started);
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(release)) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::printf("gave up\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("released\n");
  return 0;
}

// Exits at once, leaving behind a process of its own that still holds both output streams.
int leave_orphan(const char* started, const char* release) {
  pid_t pid = ::fork();
  if (pid < 0) {
    return 1;
  }
  if (pid == 0) {
    int code = wait_for_release(started, release);
    std::fflush(stdout);
    std::_Exit(code);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "args") {
    return print_args(argc, argv);
  }
  if (mode == "env") {
    return print_env(argc, argv);
  }
  if (mode == "cwd") {
    return print_cwd();
  }
  if (mode == "stdin") {
    return count_stdin();
  }
  if (mode == "stderr" && argc > 2) {
    return flood_stderr(argv[2]);
  }
  if (mode == "both" && argc > 2) {
    return write_both(argv[2]);
  }
  if (mode == "exit" && argc > 2) {
    return std::atoi(argv[2]);
  }
  if (mode == "kill") {
    std::raise(SIGKILL);
  }
  if (mode == "wait" && argc > 3) {
    return wait_for_release(argv[2], argv[3]);
  }
  if (mode == "orphan" && argc > 3) {
    return leave_orphan(argv[2], argv[3]);
  }
  std::fprintf(stderr, "probe_child: unknown mode\n");
  return 100;
}
