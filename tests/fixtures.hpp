#pragma once

// What every case builds on: its sandbox home, the tool run inside it and the golden files.
#include "golden_files.hpp"
#include "sandbox_home.hpp"
#include "tool_run.hpp"
