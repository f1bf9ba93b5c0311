#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/updater/config.hpp"

namespace havenor::platform::updater {

// Sees the body of an answer while it is kept in memory, on the thread that receives it.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  // The next piece, in order, right after it was kept. It stays at its place in the body until settle() returns.
  virtual void kept(std::span<const std::uint8_t> piece) = 0;
  // Called before the body moves to a larger buffer and before http_get returns: the kept pieces must no longer
  // be read once this returns.
  virtual void settle() = 0;
};

struct HttpRequest {
  std::string url;
  HttpHeaders headers;  // sent as given, after the User-Agent of the component
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{0};   // 0: the library's default
  std::chrono::milliseconds total_timeout{0};     // 0: none
  std::chrono::milliseconds stall_timeout{0};     // 0: none; else fail once no byte has arrived for this long
  std::size_t max_body = 0;                       // 0: none; else a longer body is a body error
  BodyObserver* body_observer = nullptr;  // may be null
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
  // Set when the status arrived but the body could not be read to its end.
  std::optional<std::string> body_error;
};

// One GET through a fresh handle: redirects followed (http and https only), TLS peer and host always verified,
// proxies from the environment (http_proxy, https_proxy, all_proxy, no_proxy, lower case first, then upper case).
// The error, when no status arrived: "error sending request for url ({url})", "error following redirect for url
// ({url})" or "builder error for url ({url})". The stall rule is time since the last byte of the answer, on the
// monotonic clock; the clock starts with the request. Blocks the caller.
std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

// Adds "Accept: {value}" unless the headers already name an Accept header (any case).
HttpHeaders with_default_accept(HttpHeaders headers, const std::string& value);

// The standard reason phrase of a status, or "<unknown status code>".
std::string reason_phrase(long status);

}  // namespace havenor::platform::updater
