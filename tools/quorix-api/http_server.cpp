/*
 * Serves a few fixed GET routes over plain sockets, one request per connection. The caller first
 * gets a listening socket, then hands it to the accept loop, which starts a detached thread for
 * each client. That thread reads the head, picks a reply from the target and the knobs, sends it
 * and closes the socket. The threads share the knobs by reference and never write to them, so no
 * lock is needed, but the knobs must outlive every thread.
 */
#include "http_server.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace quorix {

namespace {

// The field order matters: replies are built with positional braces as status, content type, body.
struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// The health status can be set to any number, so unlisted codes need a phrase too: 418 gives "418
// Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// A single send may take only part of the data, so the view shrinks by what was accepted until
// nothing is left. MSG_NOSIGNAL turns a vanished peer into an error return rather than SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the request head (up to the blank line); empty when the peer sends none in time.
std::string read_head(int fd) {
  std::string head;
  char chunk[4096];
  // The whole head is searched each time, so a blank line split across two reads is still found.
  // The size is checked before reading, so the result can exceed 65536 by nearly one chunk. Bytes
  // received before a timeout or disconnect are returned even without the blank line.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  return head;
}

// Compares whole pairs, without percent-decoding. For "a=1&havenor-desktop=1", the first pair
// "a=1" differs, four characters are dropped, and the rest matches; "havenor-desktop=10" would
// not.
bool has_query_flag(std::string_view query, std::string_view pair) {
  while (!query.empty()) {
    auto amp = query.find('&');
    if (query.substr(0, amp) == pair) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

std::string page(bool in_desktop, const std::string& version) {
  std::string html =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Havenor household</title>\n"
      "<style>\n"
      "html,body{margin:0;font-family:-apple-system,system-ui,sans-serif;background:#f6f4ef;color:#222}\n"
      "#drag-strip{height:38px;background:#e8e3d8;border-bottom:1px solid #d5cfc1;user-select:none}\n"
      "main{padding:32px}\n"
      "</style>\n</head>\n<body>\n";
  // Inside the desktop window the title bar overlays the page, so the page draws its own place to drag from.
  if (in_desktop) html += "<div id=\"drag-strip\" data-havenor-drag-region></div>\n";
  html += "<main>\n<h1 id=\"heading\">Havenor household</h1>\n<p id=\"version\">version " + version +
          "</p>\n</main>\n</body>\n</html>\n";
  return html;
}

Reply route(std::string_view target, const Knobs& knobs, std::chrono::steady_clock::time_point started) {
  // Without a '?', question is npos and substr(0, npos) yields the whole target as the path.
  // "/?havenor-desktop=1" splits at 1 into "/" and "havenor-desktop=1".
  auto question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  if (path == "/api/v1/health") {
    // The delay counts from the given start time, not from the first request. The configured
    // health status takes effect only once this is true; before that the answer is 503.
    const bool up = !knobs.never_healthy && std::chrono::steady_clock::now() - started >= knobs.health_delay;
    if (!up) return {503, "application/json", "{\"status\":\"starting\"}"};
    return {knobs.health_status, "application/json", "{\"status\":\"ok\",\"version\":\"" + knobs.version + "\"}"};
  }
  if (path == "/api/v1/health/queue") {
    return {200, "application/json", knobs.queue_busy ? "{\"idle\":false}" : "{\"idle\":true}"};
  }
  if (path == "/" || path == "/index.html") {
    return {200, "text/html; charset=utf-8", page(has_query_flag(query, "havenor-desktop=1"), knobs.version)};
  }
  return {404, "application/json", "{\"error\":\"not found\"}"};
}

// Holds the connection without a word until the peer gives up.
void stay_silent(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void handle(int fd, const Knobs& knobs, std::chrono::steady_clock::time_point started) {
  // Checked before the receive timeout is set, so a silent connection lasts until the peer closes
  // it or the socket fails.
  if (knobs.silent) {
    stay_silent(fd);
    ::close(fd);
    return;
  }
  // The limit of 10 seconds applies to each recv, not to the request as a whole.
  timeval limit{10, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string head = read_head(fd);
  const auto line_end = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, line_end);
  // Stands unless the request line has two spaces, so an empty head also gets a 400.
  Reply reply{400, "application/json", "{\"error\":\"bad request\"}"};
  const auto first = line.find(' ');
  // When there is no first space the search is skipped, since npos + 1 would wrap to 0. For "GET /
  // HTTP/1.1", first is 3 and second is 5, so the target is the one character at 4.
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second != std::string_view::npos) {
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    reply = method == "GET" ? route(target, knobs, started)
                            : Reply{405, "application/json", "{\"error\":\"method not allowed\"}"};
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n" +
                    "Content-Type: " + reply.content_type + "\r\n" +
                    "Content-Length: " + std::to_string(reply.body.size()) + "\r\n" +
                    "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + reply.body;
  // Ends the sending side after the last byte, matching the "Connection: close" header.
  if (send_all(fd, out)) ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

std::optional<Listener> listen_on(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (port.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
    std::fprintf(stderr, "[quorix-api] unusable address %s:%s\n", host.c_str(), port.c_str());
    return std::nullopt;
  }
  Listener l;
  // Tries the addresses in order and stops at the first that both binds and listens; a failed one
  // is closed before the next.
  for (addrinfo* a = found; a != nullptr && l.fd < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Lets a restarted server bind again while old connections on the port are still in TIME_WAIT.
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
      std::fprintf(stderr, "[quorix-api] cannot listen on %s:%s: %s\n", host.c_str(), port.c_str(),
                   std::strerror(errno));
      ::close(fd);
      continue;
    }
    // Asks the kernel for the real port, since port "0" lets it choose one. The port field sits in
    // a different structure for each address family and is in network byte order.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      l.port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    l.fd = fd;
  }
  ::freeaddrinfo(found);
  if (l.fd < 0) return std::nullopt;
  return l;
}

void serve(const Listener& listener, int stop_fd, const Knobs& knobs,
           std::chrono::steady_clock::time_point started) {
  for (;;) {
    pollfd fds[2] = {{listener.fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "[quorix-api] poll: %s\n", std::strerror(errno));
      return;
    }
    // Tested before the listener, so a stop request wins over a waiting client. The stop byte is
    // left unread.
    if (fds[1].revents != 0) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;  // the peer may have gone already; keep serving
    // std::thread copies its arguments, so cref is what passes the knobs by reference. Nothing
    // joins these threads, and they may still run after serve returns.
    std::thread(handle, client, std::cref(knobs), started).detach();
  }
}

}  // namespace quorix
