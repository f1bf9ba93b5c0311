#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "knobs.hpp"

namespace quorix {

struct Listener {
  int fd = -1;
  int port = 0;  // the bound port (useful when 0 was asked for)
};

// Binds and listens on host:port; nothing (with a console line) when the address is unusable.
std::optional<Listener> listen_on(const std::string& host, const std::string& port);

// Accepts connections until stop_fd becomes readable; each connection is served on a thread of its own.
void serve(const Listener& listener, int stop_fd, const Knobs& knobs, std::chrono::steady_clock::time_point started);

}  // namespace quorix
