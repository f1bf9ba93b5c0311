/*
 * Builds the settings in two steps: raw strings are gathered into one map, first from the
 * environment and then from the file, and are then converted to typed fields. Keys found in
 * neither source keep the defaults of the struct.
 */
#include "knobs.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace quorix {

namespace {

using Values = std::map<std::string, std::string>;

// An environment variable is read only if it is listed here, so a new knob needs an entry as well
// as a lookup in load_knobs. File keys are not checked against this list.
const char* const kKeys[] = {
    "QUORIX_TEST_HEALTH_DELAY_MS", "QUORIX_TEST_NEVER_HEALTHY", "QUORIX_TEST_HEALTH_STATUS",
    "QUORIX_TEST_IGNORE_SIGTERM",  "QUORIX_TEST_QUEUE_BUSY",    "QUORIX_TEST_SILENT",
    "QUORIX_TEST_EXIT_CODE",       "QUORIX_TEST_RECORD",        "QUORIX_TEST_VERSION",
};

// Follows the /proc link to the running executable, so the working directory doesn't matter. An
// empty path means the file is skipped.
std::filesystem::path knob_file() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "quorix-api.knobs";
}

void read_file(Values& values) {
  auto path = knob_file();
  if (path.empty()) return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first '=', so "A=b=c" gives key "A" and value "b=c". Spaces are kept, and a
    // repeated key takes its last value.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

bool flag(const std::string& v) { return v == "1" || v == "true" || v == "yes"; }

// stoi reads leading digits, so "250ms" gives 250; "abc", an empty string or an out-of-range
// number gives the fallback.
int number(const std::string& v, int fallback) {
  try {
    return std::stoi(v);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

Knobs load_knobs() {
  Values values;
  for (const char* key : kKeys) {
    if (const char* v = std::getenv(key)) values[key] = v;
  }
  read_file(values);

  Knobs k;
  auto get = [&](const char* key) -> const std::string* {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  };
  if (auto* v = get("QUORIX_TEST_HEALTH_DELAY_MS")) k.health_delay = std::chrono::milliseconds(number(*v, 0));
  if (auto* v = get("QUORIX_TEST_NEVER_HEALTHY")) k.never_healthy = flag(*v);
  if (auto* v = get("QUORIX_TEST_HEALTH_STATUS")) k.health_status = number(*v, 200);
  if (auto* v = get("QUORIX_TEST_IGNORE_SIGTERM")) k.ignore_sigterm = flag(*v);
  if (auto* v = get("QUORIX_TEST_QUEUE_BUSY")) k.queue_busy = flag(*v);
  if (auto* v = get("QUORIX_TEST_SILENT")) k.silent = flag(*v);
  // An empty value counts as unset here, while unreadable text such as "abc" still ends the
  // process, with code 1.
  if (auto* v = get("QUORIX_TEST_EXIT_CODE"); v && !v->empty()) k.exit_code = number(*v, 1);
  if (auto* v = get("QUORIX_TEST_RECORD")) k.record_path = *v;
  if (auto* v = get("QUORIX_TEST_VERSION"); v && !v->empty()) k.version = *v;
  return k;
}

}  // namespace quorix
