#include "fake_kiv_leftovers.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fake_kiv {
namespace {

namespace fs = std::filesystem;

// Long enough to outlive any run of the suite; short enough that a leftover the suite missed
// does not stay for ever.
constexpr auto lifetime = std::chrono::minutes(10);

// Writes a new file into `home` every few milliseconds: a removal that does not end this
// process first finds the home filled again.
[[noreturn]] void linger(const char* home) {
  auto end = std::chrono::steady_clock::now() + lifetime;
  for (unsigned long count = 0; std::chrono::steady_clock::now() < end; ++count) {
    if (home != nullptr) {
      std::error_code error;
      fs::create_directories(home, error);
      std::ofstream(fs::path(home) / ("spam-" + std::to_string(count % 100))) << count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::_Exit(0);
}

#ifdef _WIN32

constexpr std::wstring_view linger_flag = L"--linger";

long start(Leftover kind) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" " + std::wstring(linger_flag);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool holds_output = kind == Leftover::output_holder;
  HANDLE null_device = nullptr;
  if (holds_output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  } else {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                                OPEN_EXISTING, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
  }
  PROCESS_INFORMATION started{};
  DWORD flags = holds_output ? 0 : DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  BOOL ok = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             nullptr, &startup, &started);
  if (null_device != nullptr) {
    ::CloseHandle(null_device);
  }
  if (!ok) {
    return -1;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return static_cast<long>(started.dwProcessId);
}

#else

long start_output_holder() {
  pid_t pid = ::fork();
  if (pid == 0) {
    linger(nullptr);
  }
  return pid;
}

// A classic daemon: a new session, a second fork so it is no session leader, its standard
// streams on /dev/null and its working directory at the root. Only HOME, in its environment,
// still ties it to the run.
long start_daemon() {
  int report[2];
  if (::pipe(report) != 0) {
    return -1;
  }
  pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    pid_t second = ::fork();
    if (second == 0) {
      int null_device = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) {
        ::dup2(null_device, fd);
      }
      ::close(null_device);
      if (::chdir("/") != 0) {
        std::_Exit(1);
      }
      pid_t self = ::getpid();
      ssize_t written = ::write(report[1], &self, sizeof self);
      ::close(report[0]);
      ::close(report[1]);
      if (written != static_cast<ssize_t>(sizeof self)) {
        std::_Exit(1);
      }
      linger(std::getenv("HOME"));
    }
    std::_Exit(second > 0 ? 0 : 1);
  }
  ::close(report[1]);
  pid_t daemon = -1;
  if (first < 0 ||
      ::read(report[0], &daemon, sizeof daemon) != static_cast<ssize_t>(sizeof daemon)) {
    daemon = -1;
  }
  ::close(report[0]);
  ::waitpid(first, nullptr, 0);
  return daemon;
}

long start(Leftover kind) {
  return kind == Leftover::output_holder ? start_output_holder() : start_daemon();
}

#endif

}  // namespace

long start_leftover(Leftover kind) {
  return start(kind);
}

void run_as_leftover_when_asked([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
  if (argc > 1 && std::string_view(argv[1]) == "--linger") {
    linger(std::getenv("USERPROFILE"));
  }
#endif
}

}  // namespace fake_kiv
