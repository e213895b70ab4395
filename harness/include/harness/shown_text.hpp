#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How text that the harness did not write itself (a tool's output, a file name, a message that
// quotes either) is shown: safe for a terminal, and bounded for reports that CI systems keep.
namespace harness {

// `text` with everything a terminal would act on escaped: control bytes but line feed and tab
// (ESC as \x1B, CR as \r, NUL as \0), DEL, the C1 controls, the bidirectional overrides and
// isolates (U+202A-U+202E, U+2066-U+2069, as \u{202E}) and bytes that are not UTF-8 (\xFF).
std::string terminal_safe(std::string_view text);

// The same on one line: line feeds and tabs are escaped too, and a backslash is doubled, so a
// name that holds an escape or a line break cannot pass for another line or name.
std::string one_line(std::string_view text);

// A text longer than twice this is shown as its first and last this many bytes around a marker
// that says how many bytes between them are not shown.
inline constexpr std::size_t kept_at_each_end = 32 * 1024;

// `text`, cut as above when it is longer; never cut inside a UTF-8 character. A text that has
// been cut once is short enough to pass again unchanged.
std::string bounded(std::string_view text);

// bounded(before + text), without building the whole of a long text first.
std::string bounded_join(std::string_view before, std::string_view text);

// The first line of `text`, without its line end.
std::string_view first_line(std::string_view text) noexcept;

}  // namespace harness
