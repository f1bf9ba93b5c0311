#pragma once

// Temporary folders, environment overrides and small file helpers for the update-files tests.

#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "test_support.hpp"

namespace havenor::files_test {

namespace fs = std::filesystem;

using test::TempDir;
using test::ScopedEnv;
using test::read_file;
using test::write_file;

// The names of a folder's entries.
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
  return names;
}

inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + path.native());
  return st.st_mode & 07777;
}

// Sets the entry's own modification time (links are not followed).
inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed: " + path.native());
  }
}

// The folder of the build's copy tool, for PATH.
inline fs::path ditto_folder() { return fs::path(HAVENOR_BUILD_DIR) / "tools" / "ditto"; }

}  // namespace havenor::files_test
