#pragma once
// Shared by the update component's tests: temporary folders, real commands (minisign, openssl, tar), and a local
// HTTPS feed server with a CA made at test time.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

extern char** environ;

namespace havenor::testsupport {

namespace fs = std::filesystem;

using test::TempDir;
using test::read_file;
using test::write_file;

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Starts a program (found through PATH) with standard input from /dev/null; `out_fd`, when >= 0, becomes its
// standard output.
inline pid_t start_command(const std::vector<std::string>& argv, const fs::path& cwd = {}, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

inline int wait_command(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a command to its end; its standard output is discarded. Returns the exit code (-1 for a signal).
inline int run_command(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = start_command(argv, cwd, devnull);
  close(devnull);
  return wait_command(pid);
}

inline void must_run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  if (run_command(argv, cwd) != 0) throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
}

inline std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A key pair made by the real minisign CLI, without a password.
struct MinisignKey {
  fs::path pub;
  fs::path sec;
  std::string pubkey_base64;  // Base64 of the public-key file, as the configuration carries it
};

inline MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  must_run({"minisign", "-G", "-W", "-p", key.pub.string(), "-s", key.sec.string()});
  key.pubkey_base64 = base64_encode(read_file(key.pub));
  return key;
}

// Signs a file with the real minisign CLI and returns the signature file's text.
inline std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy = false) {
  fs::path sig = file;
  sig += legacy ? ".legacy.minisig" : ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", key.sec.string(), "-m", file.string(), "-x", sig.string()};
  if (legacy) argv.push_back("-l");
  must_run(argv);
  return read_file(sig);
}

// A throwaway CA and a server certificate for 127.0.0.1 and localhost that it signed.
struct TestCa {
  fs::path ca_cert;
  fs::path server_cert;
  fs::path server_key;
};

inline TestCa make_test_ca(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  TestCa ca{dir / (name + "-ca.pem"), dir / (name + "-server.pem"), dir / (name + "-server.key")};
  auto ca_key = dir / (name + "-ca.key");
  auto csr = dir / (name + "-server.csr");
  auto ext = dir / (name + "-ext.cnf");
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  must_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", ca_key.string(), "-out", ca.ca_cert.string(), "-days", "3", "-subj", "/CN=" + name + " test CA"});
  must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            ca.server_key.string(), "-out", csr.string(), "-subj", "/CN=localhost"});
  must_run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.ca_cert.string(), "-CAkey", ca_key.string(),
            "-CAcreateserial", "-out", ca.server_cert.string(), "-days", "3", "-extfile", ext.string()});
  return ca;
}

inline fs::path source_dir() {
  if (const char* env = std::getenv("HAVENOR_SOURCE_DIR")) return env;
  return HAVENOR_SOURCE_DIR;
}

using test::RefusingPort;

// A port that accepts connections (the kernel completes them) but never answers a byte.
class SilentPort {
 public:
  SilentPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { close(fd_); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_;
  int port_ = 0;
};

// A helper program that prints the port it listens on as its first line; killed at the end of the test.
class PortProcess {
 public:
  explicit PortProcess(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = start_command(argv, {}, fds[1]);
    close(fds[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, std::size_t(n));
    }
    close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      kill(pid_, SIGKILL);
      wait_command(pid_);
      throw std::runtime_error(argv.at(1) + " did not start");
    }
  }
  ~PortProcess() {
    kill(pid_, SIGKILL);
    wait_command(pid_);
  }
  PortProcess(const PortProcess&) = delete;
  PortProcess& operator=(const PortProcess&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// tests/fixtures/feed_server.py as a child process on an ephemeral port. Routes can change while it runs.
class FeedServer {
 public:
  FeedServer(const fs::path& dir, const TestCa& ca)
      : routes_file_(dir / "routes.json"),
        log_file_(dir / "requests.jsonl"),
        process_(command(routes_file_, log_file_, ca)) {}

  int port() const { return process_.port(); }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
  }
  // Starts with no routes and an empty log.
  static std::vector<std::string> command(const fs::path& routes, const fs::path& log, const TestCa& ca) {
    write_file(routes, "{}");
    write_file(log, "");
    return {"python3", (source_dir() / "tests/fixtures/feed_server.py").string(), "--cert", ca.server_cert.string(),
            "--key", ca.server_key.string(), "--routes", routes.string(), "--log", log.string()};
  }

  // Sets one route; body_file takes the place of body when not empty.
  void route(const std::string& path, int status, const std::string& body = "", const fs::path& body_file = {},
             nlohmann::json extra = nlohmann::json::object()) {
    auto routes = nlohmann::json::parse(read_file(routes_file_));
    nlohmann::json r = extra;
    r["status"] = status;
    if (body_file.empty()) r["body"] = body;
    else r["body_file"] = body_file.string();
    routes[path] = r;
    auto tmp = routes_file_;
    tmp += ".tmp";
    write_file(tmp, routes.dump());
    fs::rename(tmp, routes_file_);  // the server never sees a half-written file
  }

  // Every request so far: {"path": ..., "headers": {...}}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log_file_));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  fs::path routes_file_;
  fs::path log_file_;
  PortProcess process_;
};

// tests/fixtures/connect_proxy.py: a CONNECT proxy that logs each tunnel's target.
class ConnectProxy {
 public:
  explicit ConnectProxy(const fs::path& dir)
      : log_file_(dir / "proxy.log"), process_(command(log_file_)) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  std::string targets() const { return read_file(log_file_); }

 private:
  static std::vector<std::string> command(const fs::path& log) {
    write_file(log, "");
    return {"python3", (source_dir() / "tests/fixtures/connect_proxy.py").string(), log.string()};
  }

  fs::path log_file_;
  PortProcess process_;
};

}  // namespace havenor::testsupport
