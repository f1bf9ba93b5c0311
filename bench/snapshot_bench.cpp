// One database snapshot as the guarded install takes it, from the backend data folder under $HOME.
// Usage: snapshot_bench VERSION. Prints one JSON object: seconds, and the snapshot folder.
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "updates/locations.hpp"
#include "updates/safety_copies.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: snapshot_bench VERSION\n");
    return 2;
  }
  auto folder = havenor::db_snapshot(argv[1]);
  if (!folder) {
    std::fprintf(stderr, "no snapshot location (HOME unset?)\n");
    return 1;
  }
  const auto start = bench::Clock::now();
  havenor::snapshot_database(argv[1]);
  const double seconds = bench::seconds_since(start);
  std::printf("{\"seconds\": %.6f, \"folder\": \"%s\"}\n", seconds, folder->c_str());
  return 0;
}
