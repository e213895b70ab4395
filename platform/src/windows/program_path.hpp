#pragma once

#include <string>

namespace platform::windows {

// The path of the program that a command names, as a run starts it: a bare name is looked up on
// PATH alone (with .exe added), a relative path is taken from the suite's own working directory.
// A bare name found nowhere is returned as it is.
std::wstring resolve_program(std::wstring program);

}  // namespace platform::windows
