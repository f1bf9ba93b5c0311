/*
 * Finds the backend executable, builds its environment and starts it. Each file or folder is
 * looked for first through an override variable and then, except for the models folder, among the
 * bundled resources. An override that names nothing existing is passed over without a message. A
 * missing executable or a failed spawn is reported on the console and gives an empty list, so the
 * caller sees no difference between the two.
 */
#include "supervisor/launch_backend.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "supervisor/console.hpp"

namespace havenor {

namespace {

// The custom scheme the webview serves the application's own pages under.
constexpr std::string_view kAppScheme = "havenor";

bool path_exists(const std::filesystem::path& path) {
  struct stat info{};
  // Any stat failure counts as absent, a folder that may not be searched as much as a missing
  // name.
  return ::stat(path.c_str(), &info) == 0;
}

bool path_is_folder(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::filesystem::path> resource_if(const std::optional<std::filesystem::path>& resource_dir,
                                                 const std::filesystem::path& relative, bool must_be_folder) {
  if (!resource_dir) return std::nullopt;
  std::filesystem::path candidate = *resource_dir / relative;
  // The flag picks the test: a plain file called "web" is refused where a folder is required,
  // while an executable needs only to exist. Whether it can be run shows at the spawn.
  if (must_be_folder ? !path_is_folder(candidate) : !path_exists(candidate)) return std::nullopt;
  return candidate;
}

}  // namespace

std::optional<std::filesystem::path> env_path_if_exists(const char* variable) {
  const char* value = std::getenv(variable);
  // An empty value counts as unset, so it falls through to the bundled resource.
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path_exists(path)) return std::nullopt;
  return path;
}

std::string allowed_origins() {
  const std::string scheme(kAppScheme);
  return scheme + "://localhost," + "https://" + scheme + ".localhost," + "http://" + scheme + ".localhost," +
         "http://localhost:3000,capacitor://localhost,ionic://localhost";
}

std::optional<std::filesystem::path> resolve_backend_executable(
    const std::optional<std::filesystem::path>& resource_dir) {
  // The override wins even when a bundled executable is present.
  if (auto overridden = env_path_if_exists("HAVENOR_API_BIN")) return overridden;
  return resource_if(resource_dir, std::filesystem::path("quorix-api") / "quorix-api", false);
}

std::vector<std::pair<std::string, std::string>> backend_environment(
    std::string_view api_port, const std::optional<std::filesystem::path>& resource_dir) {
  // These rows are set on every launch; the path rows below are added only when their target
  // exists. The port text goes in unparsed, just as the probes receive it.
  std::vector<std::pair<std::string, std::string>> rows = {
      {"QUORIX_HOST", "127.0.0.1"},
      {"QUORIX_PORT", std::string(api_port)},
      {"QUORIX_TLS_ENABLED", "false"},
      {"QUORIX_MDNS_ENABLED", "false"},
      {"QUORIX_COMFYUI_ENABLED", "false"},
      {"QUORIX_LLM_BACKEND", "llama_cpp"},
      {"QUORIX_ALLOWED_ORIGINS", allowed_origins()},
  };
  auto llama = env_path_if_exists("HAVENOR_LLAMA_SERVER_BIN");
  if (!llama) llama = resource_if(resource_dir, std::filesystem::path("llama") / "llama-server", false);
  // Without this row, a QUORIX_LLAMA_SERVER_BIN already in the inherited environment stays as it
  // is; the same holds for the two path rows below.
  if (llama) rows.emplace_back("QUORIX_LLAMA_SERVER_BIN", llama->string());

  // There is no bundled fallback for the models folder.
  if (auto models = env_path_if_exists("HAVENOR_MODELS_DIR")) rows.emplace_back("QUORIX_MODELS_DIR", models->string());

  auto web = env_path_if_exists("HAVENOR_WEB_DIST");
  // The bundled candidate must be a folder, whereas the override is tested for existence alone.
  if (!web) web = resource_if(resource_dir, "web", true);
  if (web) rows.emplace_back("QUORIX_WEB_DIST_DIR", web->string());
  return rows;
}

LaunchedChildren launch_backend(const std::optional<std::filesystem::path>& resource_dir, std::string_view api_port) {
  LaunchedChildren launched;
  auto executable = resolve_backend_executable(resource_dir);
  if (!executable) {
    console_err("[havenor] quorix-api binary not found \u2014 set HAVENOR_API_BIN or bundle resources\n");
    return launched;
  }
  platform::SpawnRequest request;
  request.program = executable->string();
  // The path was checked where it is, so a bare relative name must not be looked up through PATH.
  request.search_path = false;
  // The same port text must go to the probes and the page script, or they would look for the
  // backend elsewhere.
  request.env = backend_environment(api_port, resource_dir);

  auto child = platform::spawn(request);
  if (!child) {
    console_err("[havenor] quorix-api failed to spawn: " + platform::describe(child.error()) + "\n");
    return launched;
  }
  // The pid is read before the handle moves into the list, which owns it from then on.
  console_out("[havenor] quorix-api up (pid " + std::to_string(child->pid()) + ")\n");
  launched.emplace_back("quorix-api", std::move(*child));
  return launched;
}

}  // namespace havenor
