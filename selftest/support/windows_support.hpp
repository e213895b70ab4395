#pragma once

#include <filesystem>
#include <system_error>

// What only the Windows tests need: links planted in a tree, and the build machine's tools for
// what Wine cannot do itself.
namespace selftest {

std::error_code file_not_found();

bool under_wine();

// Removes `path` with the build machine's rm, for what Wine cannot remove; false if it stays.
bool remove_with_unix_tools(const std::filesystem::path& path);

// Under Wine, a Unix symbolic link to a file; false elsewhere.
bool plant_unix_file_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Plants at `link` a directory link to `target`: a junction, or under Wine, which cannot
// make one, a Unix symbolic link, which Wine shows as a reparse point.
bool plant_directory_link(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace selftest
