#pragma once

#include <string>

namespace platform::posix {

// The path of the program that a command names, as a run starts it: a bare name is looked up on
// PATH, a relative path is taken from the suite's own working directory. A bare name found
// nowhere is returned as it is.
std::string resolve_program(const std::string& program);

}  // namespace platform::posix
