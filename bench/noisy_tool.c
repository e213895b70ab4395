// Answers `live list` as a tool with no agents does, then floods standard error with ASCII
// padding, so the suite's golden_list_empty case still passes while it drains and holds a
// capture of that size. NOISY_TOOL_BYTES sets the padding (default 256 MiB).

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int write_all(const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = write(STDERR_FILENO, bytes, size);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    bytes += count;
    size -= (size_t)count;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "live") != 0 || strcmp(argv[2], "list") != 0) {
    fputs("noisy_tool: answers only `live list`\n", stderr);
    return 2;
  }
  unsigned long long padding = 256ull << 20;
  const char* wanted = getenv("NOISY_TOOL_BYTES");
  if (wanted != NULL && *wanted != '\0') {
    padding = strtoull(wanted, NULL, 10);
  }
  static const char first_line[] = "No live agents.\n";
  // Lines of valid UTF-8, so the suite's text checks read the capture in place.
  static char block[1 << 20];
  for (size_t i = 0; i < sizeof block; ++i) {
    block[i] = (i % 64 == 63) ? '\n' : '.';
  }
  if (write_all(first_line, sizeof first_line - 1) != 0) {
    return 1;
  }
  while (padding > 0) {
    size_t size = padding < sizeof block ? (size_t)padding : sizeof block;
    if (write_all(block, size) != 0) {
      return 1;
    }
    padding -= size;
  }
  return 0;
}
