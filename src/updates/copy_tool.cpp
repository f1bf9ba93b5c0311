#include "updates/copy_tool.hpp"

#include "updates/locations.hpp"

namespace havenor {

namespace fs = std::filesystem;

fs::path bundled_ditto(const fs::path& bundle) { return join_path(bundle, "Contents/MacOS/ditto"); }

std::expected<platform::ExitStatus, std::error_code> run_ditto(const fs::path& from, const fs::path& to,
                                                               const std::optional<fs::path>& running_bundle) {
  auto status = platform::run_and_wait({"ditto", {from.native(), to.native()}, {}});
  // Only a tool that could not be started is looked for in the bundle; one that ran and failed stays a failure.
  if (status || !running_bundle) return status;
  return platform::run_and_wait({bundled_ditto(*running_bundle).native(), {from.native(), to.native()}, {}, false});
}

}  // namespace havenor
