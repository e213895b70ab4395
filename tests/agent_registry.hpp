#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "fixtures.hpp"

// The agent registry `.varnel/LIVE_AGENT_IDS.json` of a project, as the suite seeds it.
namespace live {

// An instant as "YYYY-MM-DDTHH:MM:SSZ" in UTC; the part below one second is dropped.
std::string utc_stamp(std::chrono::system_clock::time_point instant);

// The registry with the single agent doyle, last active at a fixed instant.
std::string single_agent_registry();

// The registry with deployah, doyle and todlando, last active 5 days, 3 hours and 1 day
// before `now`, in that file order.
std::string three_agent_registry(std::chrono::system_clock::time_point now);

void seed_single_agent_registry(const std::filesystem::path& project,
                                Where where = Where::current());

// Reads the clock once; every stamp derives from that one reading.
void seed_three_agent_registry(const std::filesystem::path& project,
                               Where where = Where::current());

}  // namespace live
