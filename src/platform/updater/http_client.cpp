#include "platform/updater/http_client.hpp"

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/updater/updater.hpp"

namespace havenor::platform::updater {

namespace {

// Never reserve more than this up front, whatever Content-Length claims; the body may still grow past it.
constexpr curl_off_t max_reserve = curl_off_t(1) << 30;
// Bodies from this size on have their pages faulted in ahead of the receiver.
constexpr std::size_t prefault_from = std::size_t(16) << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* env_either(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if (!value || !*value) value = std::getenv(upper);
  return value && *value ? value : nullptr;
}

std::string scheme_of(std::string_view url) {
  auto end = url.find("://");
  std::string scheme(url.substr(0, end == std::string_view::npos ? 0 : end));
  for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Faults in the pages of a large body on a helper thread, a little ahead of the receiver: on this machine kind a
// fresh page costs about as much as the bytes written to it, which made the receiving side the slow one of the
// download. It stays at most `ahead` past what has arrived, so a length that is claimed but never sent costs no
// more than that up front.
class Prefault {
 public:
  static constexpr std::size_t ahead = std::size_t(64) << 20;

  Prefault() = default;
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;
  ~Prefault() { stop(); }

  void start(std::uint8_t* data, std::size_t size) {
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = (base + page - 1) & ~(page - 1);
    const auto end = (base + size) & ~(page - 1);
    if (end <= begin) return;
    // Huge pages where the system has them to spare: fewer faults for the helper, fewer misses for the readers.
    const auto huge_begin = (base + huge_page - 1) & ~(huge_page - 1);
    const auto huge_end = (base + size) & ~(huge_page - 1);
    if (huge_end > huge_begin) madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
    try {
      worker_ = std::thread([this, base, begin, end, page] { run(base, begin, end, page); });
    } catch (const std::system_error&) {
      // No thread to spare: the receiver takes the faults itself.
    }
  }

  // The receiver has kept this many bytes.
  void arrived(std::size_t bytes) {
    if (!worker_.joinable() || bytes - arrived_.load(std::memory_order_relaxed) < step) return;
    arrived_.store(bytes, std::memory_order_relaxed);
    arrived_.notify_one();
  }

  // Before the body moves or is handed on.
  void stop() {
    if (!worker_.joinable()) return;
    stopping_.store(true);
    arrived_.fetch_add(1);
    arrived_.notify_one();
    worker_.join();
  }

 private:
  static constexpr std::uintptr_t step = std::uintptr_t(4) << 20;
  static constexpr std::uintptr_t huge_page = std::uintptr_t(2) << 20;

  void run(std::uintptr_t base, std::uintptr_t at, std::uintptr_t end, std::uintptr_t page) {
    while (at < end && !stopping_.load()) {
      const std::size_t seen = arrived_.load(std::memory_order_relaxed);
      const auto limit = std::min(end, (base + seen + ahead) & ~(page - 1));
      if (at >= limit) {
        arrived_.wait(seen);
        continue;
      }
      // Populating changes no byte; a system without it leaves the faults to the receiver.
      const auto length = std::min<std::uintptr_t>(step, limit - at);
      if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return;
      at += length;
    }
  }

  std::atomic<std::size_t> arrived_{0};
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  BodyObserver* observer = nullptr;
  HttpResponse response;
  Clock::time_point last_byte = Clock::now();
  long block_status = 0;     // status line of the header block being read
  bool final_headers = false;  // the headers of the answer (not a redirect) are complete
  bool reserved = false;
  bool out_of_memory = false;
  Prefault prefault;  // destroyed before the body it touches

  // Nothing but this thread reads or touches the body once this returns.
  void settle() {
    prefault.stop();
    if (observer) observer->settle();
  }
};

// Room for the whole body at once, so it is never copied on the way.
void reserve(Transfer& t, std::size_t size) {
  t.response.body.reserve(size);
  if (size >= prefault_from) t.prefault.start(t.response.body.data(), size);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = Clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    t->block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    bool redirect = t->block_status >= 300 && t->block_status < 400;
    bool interim = t->block_status >= 100 && t->block_status < 200;
    if (!redirect && !interim) t->final_headers = true;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = Clock::now();
  t->final_headers = true;
  try {
    if (!t->reserved) {
      t->reserved = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        curl_off_t most = max_reserve;
        if (t->max_body > 0) most = std::min(most, curl_off_t(t->max_body));
        reserve(*t, std::size_t(std::min(length, most)));
      }
    }
    auto& body = t->response.body;
    const std::size_t n = size * count;
    if (t->max_body > 0 && n > t->max_body - std::min(t->max_body, body.size())) {
      return 0;  // too long: the transfer fails with a write error, as a body that cannot be read
    }
    if (body.capacity() - body.size() < n) t->settle();
    auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + n);
    t->prefault.arrived(body.size());
    if (t->observer) t->observer->kept(std::span(body).last(n));
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;  // makes the transfer fail with a write error
  }
  return size * count;
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool configure(CURL* h, const HttpRequest& r, Transfer& t, curl_slist* headers, const std::string& user_agent) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (r.ca_file) {
    // Only the given CA: the system's store is left out so that a test build trusts nothing else.
    set(CURLOPT_CAINFO, r.ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  // Proxies as the environment names them; an explicit empty proxy keeps the library from guessing its own.
  const std::string scheme = scheme_of(r.url);
  const char* proxy = scheme == "https" ? env_either("https_proxy", "HTTPS_PROXY")
                      : scheme == "http" ? env_either("http_proxy", "HTTP_PROXY")
                                         : nullptr;
  if (!proxy) proxy = env_either("all_proxy", "ALL_PROXY");
  set(CURLOPT_PROXY, proxy ? proxy : "");
  // A proxy's CONNECT answer is not the server's: keep it out of the header callback.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (const char* no_proxy = env_either("no_proxy", "NO_PROXY")) set(CURLOPT_NOPROXY, no_proxy);
  if (r.connect_timeout.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, long(r.connect_timeout.count()));
  if (r.total_timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, long(r.total_timeout.count()));
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  return ok;
}

// Runs the transfer to its end, or until no byte has arrived for `stall` (when not zero): the library's own
// low-speed check averages over seconds, this one is exact.
CURLcode perform(CURL* easy, Transfer& t, std::chrono::milliseconds stall) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  t.last_byte = Clock::now();
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      result = CURLE_RECV_ERROR;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    if (stall.count() > 0) {
      const auto idle = Clock::now() - t.last_byte;
      if (idle >= stall) {
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(stall - idle));
    }
    // Wakes for the socket, the library's own timers, or the end of the stall allowance, whichever comes first.
    if (curl_multi_poll(multi.get(), nullptr, 0, int(wait.count()), nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

std::string for_url(const char* what, const std::string& url) { return std::string(what) + " for url (" + url + ")"; }

}  // namespace

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
  global_init();
  Handle handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(for_url("builder error", request.url));
  HeaderList list(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    auto line = name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return std::unexpected(for_url("builder error", request.url));
    list.release();
    list.reset(grown);
  }
  Transfer t;
  t.handle = handle.get();
  t.max_body = request.max_body;
  t.observer = request.body_observer;
  const std::string user_agent = updater_user_agent();
  if (!configure(handle.get(), request, t, list.get(), user_agent)) {
    return std::unexpected(for_url("builder error", request.url));
  }
  CURLcode rc = perform(handle.get(), t, request.stall_timeout);
  t.settle();
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) {
    t.response.status = status;
    return std::move(t.response);
  }
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
      return std::unexpected(for_url("builder error", request.url));
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected(for_url("error following redirect", request.url));
    default:
      break;
  }
  if (!t.final_headers || status == 0) return std::unexpected(for_url("error sending request", request.url));
  t.response.status = status;
  t.response.body_error = for_url("request or response body error", request.url);
  return std::move(t.response);
}

HttpHeaders with_default_accept(HttpHeaders headers, const std::string& value) {
  bool has_accept = std::any_of(headers.begin(), headers.end(), [](const auto& h) { return iequals(h.first, "Accept"); });
  if (!has_accept) headers.emplace_back("Accept", value);
  return headers;
}

std::string reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace havenor::platform::updater
