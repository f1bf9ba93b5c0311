#pragma once
// Helpers shared by the supervisor tests: temporary folders, environment overrides, the real stand-in backend, and
// local TCP servers: one that answers one connection with canned bytes, one that counts health requests.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace havenor::test {

namespace fs = std::filesystem;

inline fs::path build_dir() {
  if (const char* dir = std::getenv("HAVENOR_BUILD_DIR"); dir && *dir) return dir;
  return HAVENOR_BUILD_DIR;
}

inline fs::path stand_in_binary() { return build_dir() / "tools" / "quorix-api" / "quorix-api"; }

// Polls a condition every 10 ms for up to 30 s.
template <typename F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Waits for the stand-in's start record and returns it parsed.
inline nlohmann::json await_record(const fs::path& record) {
  if (!eventually([&] { return fs::exists(record); })) throw std::runtime_error("no record from the stand-in");
  return nlohmann::json::parse(read_file(record));
}

// A running stand-in backend on an ephemeral port, with its own HOME; SIGKILLed and reaped if still running at the
// end of the scope unless released.
class StandIn {
 public:
  StandIn(std::initializer_list<std::pair<std::string, std::string>> knobs = {})
      : StandIn(std::vector<std::pair<std::string, std::string>>(knobs)) {}
  explicit StandIn(std::vector<std::pair<std::string, std::string>> knobs) {
    platform::SpawnRequest request;
    request.program = stand_in_binary().string();
    request.env = {{"QUORIX_HOST", "127.0.0.1"}, {"QUORIX_PORT", "0"},
                   {"QUORIX_TEST_RECORD", (dir_ / "record.json").string()}, {"HOME", dir_.path().string()}};
    for (auto& k : knobs) request.env.push_back(std::move(k));
    auto child = platform::spawn(request);
    if (!child) throw std::runtime_error("cannot start the stand-in: " + platform::describe(child.error()));
    child_.emplace(std::move(*child));
    try {
      record_ = await_record(dir_ / "record.json");
    } catch (...) {
      stop();  // the destructor does not run for a half-built object
      throw;
    }
  }
  ~StandIn() { stop(); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::string port() const { return std::to_string(record_.at("port").get<int>()); }
  pid_t pid() const { return child_->pid(); }
  const fs::path& home() const { return dir_.path(); }
  // Hands the process handle over (to a registry under test).
  platform::ChildProcess release() {
    platform::ChildProcess out = std::move(*child_);
    child_.reset();
    return out;
  }

 private:
  void stop() {
    if (child_ && !child_->status()) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }

  TempDir dir_;
  std::optional<platform::ChildProcess> child_;
  nlohmann::json record_;
};

// A listening socket on an ephemeral port of 127.0.0.1 served by a thread of its own, which the owner stops (in its
// destructor, before its own members go) by waking it through a pipe.
class LoopbackServer {
 public:
  LoopbackServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot set up the local server");
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackServer() {
    stop();
    ::close(listen_fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string port() const { return std::to_string(port_); }

 protected:
  template <typename F>
  void serve(F body) {
    thread_ = std::thread(std::move(body));
  }
  void stop() {
    if (!thread_.joinable()) return;
    char b = 1;
    (void)!::write(stop_[1], &b, 1);
    thread_.join();
  }
  // False once the server is being stopped.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents == 0;
  }
  // The next connection, or -1 once the server is being stopped.
  int accept_one() {
    while (wait_readable(listen_fd_)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
    }
    return -1;
  }
  // Reads up to the end of the request head, or until the peer stops sending.
  std::string read_head(int fd) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    return head;
  }

 private:
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

// How the canned server ends a connection after its reply.
enum class CannedEnd {
  close,   // closes at once
  hold,    // keeps the connection open until the client closes
  stream,  // repeats the filler until the client stops reading
};

// Serves one connection: reads the request head, sends the reply, ends as told.
class CannedServer : public LoopbackServer {
 public:
  CannedServer(std::string reply, CannedEnd end, std::string filler = std::string(65536, 'a'))
      : reply_(std::move(reply)), filler_(std::move(filler)), end_(end) {
    serve([this] { run(); });
  }
  ~CannedServer() { stop(); }

  // The request head as received; complete once the probe has returned.
  std::string request() {
    eventually([&] { return done_.load(); });
    return request_;
  }

 private:
  void run() {
    int fd = accept_one();
    if (fd < 0) return;
    request_ = read_head(fd);
    done_ = true;
    (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    char chunk[4096];
    if (end_ == CannedEnd::hold) {
      while (wait_readable(fd) && ::recv(fd, chunk, sizeof chunk, 0) > 0) {
      }
    } else if (end_ == CannedEnd::stream) {
      while (::send(fd, filler_.data(), filler_.size(), MSG_NOSIGNAL) > 0) {
      }
    }
    ::close(fd);
  }

  std::string reply_;
  std::string filler_;
  CannedEnd end_;
  std::string request_;
  std::atomic<bool> done_{false};
};

// Answers every health request with 503, or with 200 from the request number healthy_at on (0: never), and keeps
// the time at which each request had arrived, taken before its reply went out.
class CountingServer : public LoopbackServer {
 public:
  explicit CountingServer(int healthy_at) : healthy_at_(healthy_at) {
    serve([this] { run(); });
  }
  ~CountingServer() { stop(); }

  std::vector<std::chrono::steady_clock::time_point> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    for (int fd; (fd = accept_one()) >= 0;) {
      if (read_head(fd) == "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + port() +
                               "\r\nConnection: close\r\n\r\n") {
        std::size_t count;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::chrono::steady_clock::now());
          count = requests_.size();
        }
        const bool healthy = healthy_at_ > 0 && count >= static_cast<std::size_t>(healthy_at_);
        const std::string reply = healthy ? "HTTP/1.1 200 OK\r\n\r\n" : "HTTP/1.1 503 Service Unavailable\r\n\r\n";
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  int healthy_at_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> requests_;
};

}  // namespace havenor::test
