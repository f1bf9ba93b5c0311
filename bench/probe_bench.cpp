// api_healthy against a plain blocking connect/send/receive of the same request, interleaved round by round.
// Usage: probe_bench PORT ROUNDS. Prints one JSON object with the microseconds of every round of each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "supervisor/api_healthy.hpp"

namespace {

// The reference: what any program would do, with no time limits and no checks beyond the status line.
bool plain_exchange(const std::string& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n";
  std::string reply;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  char chunk[16384];
  while (ok) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ok && reply.rfind("HTTP/1.1 200", 0) == 0;
}

void print_list(const char* name, const std::vector<double>& values, bool last) {
  std::printf("\"%s\": [", name);
  for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s%.1f", i ? ", " : "", values[i]);
  std::printf("]%s", last ? "" : ", ");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: probe_bench PORT ROUNDS\n");
    return 2;
  }
  const std::string port = argv[1];
  const int rounds = std::atoi(argv[2]);
  std::vector<double> probe_us, plain_us;
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = bench::Clock::now();
    failures += havenor::api_healthy(port) ? 0 : 1;
    probe_us.push_back(bench::seconds_since(start) * 1e6);
    start = bench::Clock::now();
    failures += plain_exchange(port) ? 0 : 1;
    plain_us.push_back(bench::seconds_since(start) * 1e6);
  }
  std::printf("{");
  print_list("api_healthy_us", probe_us, false);
  print_list("plain_us", plain_us, false);
  std::printf("\"failures\": %d}\n", failures);
  return failures == 0 ? 0 : 1;
}
