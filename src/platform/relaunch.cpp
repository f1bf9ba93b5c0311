/*
 * Ends the process and, when asked, starts a new instance first. end_process waits for bundle
 * swaps before it calls relaunch, so the Info.plist that relaunch_target reads is not one from the
 * middle of a swap. relaunch takes its path from the running executable and its arguments from
 * /proc.
 */
#include "platform/relaunch.hpp"

#include <plist/plist.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/bundle_swap_guard.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace havenor::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> bundle_executable_name(const fs::path& info_plist) {
  std::ifstream in(info_plist, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> name;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
    if (node && plist_get_node_type(node) == PLIST_STRING) {
      char* value = nullptr;
      plist_get_string_val(node, &value);
      if (value) {
        // Copied, because the library hands out memory that has to be freed here.
        name = value;
        std::free(value);
      }
    }
  }
  plist_free(root);
  // An empty name would point at the folder itself and a slash could lead out of it; both count as
  // no name.
  if (name && (name->empty() || name->find('/') != std::string::npos)) return std::nullopt;
  return name;
}

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    // Each argument ends in a NUL, so "app\0--x\0\0" gives "app", "--x" and an empty argument. An
    // unreadable file gives an empty list.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

fs::path relaunch_target(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents") {
    // X.app/Contents/MacOS/old becomes X.app/Contents/MacOS/new when the plist names "new";
    // without a usable name the path is returned unchanged.
    if (auto name = bundle_executable_name(contents / "Info.plist")) return macos / *name;
  }
  return executable;
}

void relaunch() {
  if (!running_executable()) return;
  std::string exe = running_executable()->string();
  // A replaced bundle leaves the old inode's name marked as deleted; the path itself is what we start again.
  constexpr std::string_view deleted = " (deleted)";
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  std::vector<std::string> args = command_line();
  // spawn puts the program in front itself, so the old argument zero has to go.
  if (!args.empty()) args.erase(args.begin());
  (void)spawn(SpawnRequest{relaunch_target(exe).string(), std::move(args), {}, false});
}

void end_process(const RunOutcome& outcome) {
  // A bundle half swapped is the one thing an exit must not leave behind; no new swap begins after this.
  bundle_swaps().wait_and_close();
  if (outcome.relaunch) relaunch();
  // _exit does not flush stdio buffers, so pending output is written out here.
  std::fflush(nullptr);
  ::_exit(outcome.exit_code);
}

}  // namespace havenor::platform
