#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/config.hpp"

namespace havenor::platform::updater {

struct HttpRequest {
  std::string url;
  HttpHeaders headers;  // sent as given, after the User-Agent of the component
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{0};   // 0: the library's default
  std::chrono::milliseconds total_timeout{0};     // 0: none
  std::chrono::seconds stall_timeout{0};          // 0: none; else fail below 1 byte/s for this long
  std::size_t max_body = 0;                       // 0: none; else a longer body is a body error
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
// ({url})" or "builder error for url ({url})". Blocks the caller.
std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

// Adds "Accept: {value}" unless the headers already name an Accept header (any case).
HttpHeaders with_default_accept(HttpHeaders headers, const std::string& value);

// The standard reason phrase of a status, or "<unknown status code>".
std::string reason_phrase(long status);

}  // namespace havenor::platform::updater
