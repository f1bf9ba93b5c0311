/*
 * Collects the process id, arguments, environment and port into one JSON object and puts it in
 * place by a rename. An empty path turns recording off, and failures are only printed, so the
 * caller carries on either way.
 */
#include "record.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quorix {

void write_record(const std::string& path, int argc, char** argv, std::optional<int> port) {
  if (path.empty()) return;
  nlohmann::json record;
  record["pid"] = ::getpid();
  record["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["env"] = nlohmann::json::object();
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    record["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Null marks a run that never got a listening port.
  record["port"] = port ? nlohmann::json(*port) : nlohmann::json(nullptr);

  // Sits beside the target because a rename cannot cross filesystems; the pid keeps concurrent
  // processes apart.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    // Arguments and environment may hold invalid UTF-8, which dump would throw on by default; here
    // the bad bytes are replaced.
    out << record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out) {
      std::fprintf(stderr, "[quorix-api] cannot write record %s\n", temporary.c_str());
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) std::fprintf(stderr, "[quorix-api] cannot place record %s: %s\n", path.c_str(), ec.message().c_str());
}

}  // namespace quorix
