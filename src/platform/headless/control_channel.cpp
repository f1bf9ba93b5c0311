// A test's hand on the display-less backend: JSON lines over a Unix socket named by HAVENOR_TEST_CONTROL.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fd/fd_io.hpp"
#include "platform/headless/headless_backend.hpp"

namespace havenor::platform {

namespace {

using nlohmann::json;

const char* kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::info: return "info";
    case MessageKind::warning: return "warning";
    case MessageKind::error: return "error";
  }
  return "info";
}

// Builds the whole snapshot from the backend's records without a lock, so it must run on the loop
// thread, where serve_client posts it. The shown and focused counters let a test see repeated
// calls, and answered dialogs stay listed.
json describe_state(const HeadlessBackend& backend) {
  json out;
  out["windows"] = json::object();
  for (const auto& [label, w] : backend.windows()) {
    out["windows"][label] = {{"title", w.settings.title}, {"width", w.settings.width},
                             {"height", w.settings.height}, {"shown", w.shown}, {"focused", w.focused}};
  }
  if (backend.tray()) {
    json items = json::array();
    for (const auto& item : backend.tray()->items) items.push_back({{"id", item.id}, {"label", item.label}});
    out["tray"] = {{"items", items}, {"template", backend.tray()->icon_is_template},
                   {"icon_bytes", backend.tray()->icon_png.size()}};
  } else {
    out["tray"] = nullptr;
  }
  json dialogs = json::array();
  for (const auto& d : backend.dialogs()) {
    dialogs.push_back({{"id", d.id},
                       {"title", d.dialog.title},
                       {"message", d.dialog.message},
                       {"kind", kind_name(d.dialog.kind)},
                       {"ok_label", d.dialog.ok_label ? json(*d.dialog.ok_label) : json(nullptr)},
                       {"cancel_label", d.dialog.cancel_label ? json(*d.dialog.cancel_label) : json(nullptr)},
                       {"answered", d.answered}});
  }
  out["dialogs"] = dialogs;
  out["page_scripts"] = backend.page_scripts();
  return out;
}

// A missing or unknown answer counts as cancel, while one that is not a string makes value() throw
// type_error, which answer_request catches.
DialogAnswer parse_answer(const json& request) {
  DialogAnswer answer;
  std::string kind = request.value("answer", "cancel");
  if (kind == "ok") answer.kind = DialogAnswer::Kind::ok;
  else if (kind == "yes") answer.kind = DialogAnswer::Kind::yes;
  else if (kind == "no") answer.kind = DialogAnswer::Kind::no;
  else if (kind == "custom") answer.kind = DialogAnswer::Kind::custom;
  else answer.kind = DialogAnswer::Kind::cancel;
  answer.label = request.value("label", "");
  return answer;
}

// Maps one request to one backend call, whose false comes back as ok false. Absent fields take
// defaults: close acts on "main", and answer uses id 0, which no dialog has because numbering
// starts at 1.
json handle(HeadlessBackend& backend, const json& request) {
  std::string op = request.value("op", "");
  if (op == "state") return describe_state(backend);
  if (op == "tray") return {{"ok", backend.choose_tray_item(request.value("id", ""))}};
  if (op == "close") return {{"ok", backend.close_window(request.value("label", "main"))}};
  if (op == "answer") return {{"ok", backend.answer_dialog(request.value("id", 0), parse_answer(request))}};
  return {{"ok", false}, {"error", "unknown op"}};
}

// A request that is not an object, or whose fields have other types than the ops read, acts on nothing.
json answer_request(HeadlessBackend& backend, const json& request) {
  // This runs as a task on the loop thread; a type_error that left it would skip the promise's
  // set_value and reach the loop.
  try {
    return handle(backend, request);
  } catch (const json::type_error&) {
    return {{"ok", false}, {"error", "ill-typed request"}};
  }
}

// Runs on a thread of its own for one client, taking newline-ended requests and waiting for each
// reply before the next, so replies keep the order of the requests.
void serve_client(HeadlessBackend& backend, int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // A read may end anywhere: after one full line and the start {"op" of another, the first is
    // served and the five left-over bytes wait in the buffer for more.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      json reply;
      // With exceptions off, bad text gives a discarded value instead of throwing.
      json request = json::parse(line, nullptr, false);
      if (request.is_discarded()) {
        reply = {{"ok", false}, {"error", "not JSON"}};
      } else {
        // A promise cannot be copied, so a shared pointer lets the lambda be copied and keeps the
        // promise alive until the task has run.
        auto promise = std::make_shared<std::promise<json>>();
        auto future = promise->get_future();
        if (backend.post([&backend, request, promise] { promise->set_value(answer_request(backend, request)); })) {
          reply = future.get();
        } else {
          reply = {{"ok", false}, {"error", "the event loop has ended"}};
        }
      }
      if (!write_all(fd, reply.dump() + "\n")) break;
    }
  }
  ::close(fd);
}

}  // namespace

void start_control_channel(HeadlessBackend& backend) {
  const char* path = std::getenv("HAVENOR_TEST_CONTROL");
  if (!path || !*path) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, as strcpy also writes the ending NUL.
  if (std::strlen(path) >= sizeof address.sun_path) {
    std::cerr << "control channel path too long\n";
    return;
  }
  std::strcpy(address.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::unlink(path);
  // The mode is set between bind and listen, so no client can connect before the socket is
  // restricted to its owner.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path, 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    std::cerr << "control channel: " << std::strerror(errno) << "\n";
    ::close(fd);
    return;
  }
  std::thread([&backend, fd] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // A signal, or a client that gave up before being accepted, does not end the listener;
        // other errors do.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serve_client, std::ref(backend), client).detach();
    }
  }).detach();
}

}  // namespace havenor::platform
