// One download of an update package with its signature check, as the update flow does it, in a process of its own
// so its peak memory is the download's. Usage: download_bench URL SIGNATURE_FILE PUBKEY_FILE (the two files hold
// Base64 text). Prints one JSON object: seconds, bytes, peak_rss_kib, error.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.hpp"
#include "platform/updater/updater.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_bench URL SIGNATURE_FILE PUBKEY_FILE\n");
    return 2;
  }
  havenor::platform::updater::Update update;
  update.version = "0.3.0";
  update.current_version = "0.2.9";
  update.download_url = argv[1];
  update.signature = read_file(argv[2]);
  update.settings.pubkey = read_file(argv[3]);
  const auto start = bench::Clock::now();
  auto package = update.download();
  const double seconds = bench::seconds_since(start);
  const std::size_t bytes = package ? package->size() : 0;
  std::printf("{\"seconds\": %.6f, \"bytes\": %zu, \"peak_rss_kib\": %ld, \"error\": \"%s\"}\n", seconds, bytes,
              bench::peak_rss_kib(), package ? "" : "download or check failed");
  if (!package) std::fprintf(stderr, "%s\n", package.error().c_str());
  return package ? 0 : 1;
}
