/*
 * Stores agents' context notes as Markdown files under a data home: each context is
 * psyches/tracked/<id>.md, and the live directory names agents by its file names. Listings go
 * through files_in and keep only sorted names that pass is_valid_id. Missing files and directories
 * count as empty states, while other file system failures become FileSystemError naming the action
 * and path.
 */
#include "context_store.hpp"

#include <algorithm>
#include <fstream>
#include <utility>

#include "ids.hpp"
#include "portable.hpp"

namespace fs = std::filesystem;

namespace kiv {
namespace {

void throw_on_error(const std::error_code& error, std::string_view action, const fs::path& path) {
  if (error) {
    throw FileSystemError(action, path, error.message());
  }
}

// Missing files are a normal state here, so only other failures are errors.
fs::file_type file_type_of(const fs::path& path) {
  std::error_code error;
  // A missing path returns before the error is looked at, so it never throws.
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    return fs::file_type::not_found;
  }
  throw_on_error(error, "cannot inspect", path);
  return status.type();
}

bool file_exists(const fs::path& path) {
  return file_type_of(path) != fs::file_type::not_found;
}

bool is_listable_file(const fs::directory_entry& entry) {
  std::error_code error;
  // A failed type read makes is_directory return false, so only known directories are left out.
  return !entry.is_directory(error);
}

// A missing directory simply means nobody has stored anything yet.
std::vector<fs::path> files_in(const fs::path& directory) {
  std::vector<fs::path> files;
  if (file_type_of(directory) == fs::file_type::not_found) {
    return files;
  }
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // The loop ends at the first failure to open or advance, and that failure is thrown rather than
  // a partial list being returned.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (is_listable_file(*it)) {
      files.push_back(it->path());
    }
  }
  throw_on_error(error, "cannot list", directory);
  return files;
}

std::vector<std::string> sorted_valid_ids(std::vector<std::string> ids) {
  std::erase_if(ids, [](const std::string& id) { return !is_valid_id(id); });
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string read_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    throw FileSystemError("cannot read", path, "the file could not be read");
  }
  return std::move(*bytes);
}

void write_file(const fs::path& path, std::string_view bytes) {
  // close flushes the buffer, so a failed write shows up in the state checked after it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw FileSystemError("cannot write", path, "the file could not be opened");
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    throw FileSystemError("cannot write", path, "the file could not be written completely");
  }
}

// QOR_HOME is the data home itself; otherwise the home is .qor under HOME, then under USERPROFILE,
// and with none of them set, from_environment throws.
std::optional<fs::path> default_data_home() {
  if (auto home = env_path("QOR_HOME")) {
    return home;
  }
  if (auto home = env_path("HOME")) {
    return *home / ".qor";
  }
  if (auto home = env_path("USERPROFILE")) {
    return *home / ".qor";
  }
  return std::nullopt;
}

}  // namespace

FileSystemError::FileSystemError(std::string_view action, const fs::path& path,
                                 std::string_view message)
    : std::runtime_error(std::string(action) + " " + utf8_of(path) + ": " + std::string(message)) {}

ContextStore::ContextStore(fs::path data_home) : data_home_(std::move(data_home)) {}

ContextStore ContextStore::from_environment() {
  const auto home = default_data_home();
  if (!home) {
    throw std::runtime_error("cannot locate data home: set QOR_HOME or HOME");
  }
  return ContextStore(*home);
}

std::vector<std::string> ContextStore::live_agents() const {
  std::vector<std::string> ids;
  // Live agents keep their whole file name, extension included, unlike psyche_agents, which takes
  // the stems of .md files.
  for (const fs::path& file : files_in(data_home_ / "live")) {
    ids.push_back(utf8_of(file.filename()));
  }
  return sorted_valid_ids(std::move(ids));
}

std::vector<std::string> ContextStore::psyche_agents() const {
  std::vector<std::string> ids;
  for (const fs::path& file : files_in(tracked_dir())) {
    if (file.extension() == ".md") {
      ids.push_back(utf8_of(file.stem()));
    }
  }
  return sorted_valid_ids(std::move(ids));
}

std::optional<std::string> ContextStore::read_context(std::string_view id) const {
  const fs::path file = tracked_file(id);
  const fs::file_type type = file_type_of(file);
  if (type == fs::file_type::not_found) {
    return std::nullopt;
  }
  // A directory under the context's name is an error rather than a missing context.
  if (type == fs::file_type::directory) {
    throw FileSystemError("cannot read", file, "it is a directory");
  }
  return read_file(file);
}

bool ContextStore::clear_context(std::string_view id) const {
  const fs::path file = tracked_file(id);
  const fs::file_type type = file_type_of(file);
  if (type == fs::file_type::not_found) {
    return false;
  }
  if (type == fs::file_type::directory) {
    throw FileSystemError("cannot remove", file, "it is a directory");
  }
  std::error_code error;
  // remove gives false without an error when the file vanished after the type check.
  const bool removed = fs::remove(file, error);
  throw_on_error(error, "cannot remove", file);
  return removed;
}

void ContextStore::save_context(std::string_view id, std::string_view summary) const {
  std::error_code error;
  fs::create_directories(tracked_dir(), error);
  throw_on_error(error, "cannot create", tracked_dir());
  // For example, id a1 and summary hi are stored as "# Context of a1\n\nhi\n", replacing any
  // earlier text.
  const std::string text = "# Context of " + std::string(id) + "\n\n" + std::string(summary) + "\n";
  write_file(tracked_file(id), text);
}

ForkOutcome ContextStore::fork_context(std::string_view source_id, std::string_view new_id) const {
  const fs::path source = tracked_file(source_id);
  const fs::path target = tracked_file(new_id);
  // A missing source or an existing target comes back as an outcome. With copy_options::none, a
  // target that appears after the check makes copy_file fail, and that error is thrown.
  if (!file_exists(source)) {
    return ForkOutcome::source_missing;
  }
  if (file_exists(target)) {
    return ForkOutcome::target_exists;
  }
  std::error_code error;
  fs::copy_file(source, target, fs::copy_options::none, error);
  throw_on_error(error, "cannot copy to", target);
  return ForkOutcome::forked;
}

fs::path ContextStore::tracked_dir() const {
  return data_home_ / "psyches" / "tracked";
}

fs::path ContextStore::tracked_file(std::string_view id) const {
  // For example, id a1 maps to data_home/psyches/tracked/a1.md, with the name converted from UTF-8
  // by path_from_utf8.
  return tracked_dir() / path_from_utf8(std::string(id) + ".md");
}

}  // namespace kiv
