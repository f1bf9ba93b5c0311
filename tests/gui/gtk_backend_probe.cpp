// Runs the GTK backend with pages of its own. Reports what happens as lines on standard output and takes
// commands, one a line, on standard input:
//   tray [plain]                           build the tray (items show, check_updates, quit); plain: the icon
//                                          is not a template
//   dialog <kind>|<title>|<message>[|<ok>|<cancel>]   show a dialog through the dialog component
//   exit <code>                            ask the loop to exit
// Options: --start <asset path>; --tray-icon <bytes> replaces the tray icon; --report <url> and --next <url> define window.__PROBE_REPORT__ and
// window.__PROBE_NEXT__ for the pages (go.html goes on to the next address); --loads <url> has every document
// that finishes loading send its address to <url>/loaded.
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "config/access.hpp"
#include "config/icons.hpp"
#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/page_call.hpp"

namespace {

using namespace havenor::platform;

std::mutex out_mutex;
std::string tray_icon_override;  // bytes to use instead of the real tray icon

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

constexpr const char* page_style = R"(<style>
html, body { height: 100%; margin: 0; }
body { background: #0f2e24; color: #f5f2ec; display: grid; place-items: center; font: 15px sans-serif; }
.strip { position: fixed; top: 0; left: 0; right: 0; height: 38px; }
</style>)";

std::string boot_page() {
  return std::string("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Havenor</title>") +
         page_style + R"(</head><body>
<div class="strip" data-havenor-drag-region></div>
<main><div id="status">Starting the household…</div></main>
</body></html>)";
}

// Calls commands from the page and sends the outcomes to the test's report address.
std::string calls_page() {
  return std::string("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Havenor</title>") +
         page_style + R"(</head><body>
<div class="strip" data-havenor-drag-region></div>
<main>calls</main>
<script>
(async function () {
  const keys = ['window|close', 'dialog|message', 'window|toggle_maximize', 'no such command',
                'window|internal_toggle_maximise'];
  const results = [];
  const forged = typeof window.webkit !== 'undefined' && window.webkit.messageHandlers &&
                 window.webkit.messageHandlers.havenor !== undefined;
  results.push({ key: 'bridge visible to page', outcome: forged ? 'yes' : 'no' });
  for (const key of keys) {
    try {
      const value = await window.__havenor_ipc.invoke(key, { any: 'thing' });
      results.push({ key: key, outcome: 'resolved', value: value === null ? 'null' : String(value) });
    } catch (error) {
      results.push({ key: key, outcome: 'rejected', error: typeof error === 'string' ? error : 'not a string: ' + error });
    }
  }
  const origin = typeof __HAVENOR_API_ORIGIN__ === 'undefined' ? '' : __HAVENOR_API_ORIGIN__;
  results.push({ key: 'origin', outcome: origin });
  await fetch(window.__PROBE_REPORT__ + '/report?' + encodeURIComponent(JSON.stringify(results)),
              { mode: 'no-cors', cache: 'no-store' });
})();
</script>
</body></html>)";
}

// Calls with lone surrogates in the key or the arguments; results are reported by name, since a lone surrogate
// cannot travel in the report's address.
std::string surrogates_page() {
  return std::string("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Havenor</title>") +
         page_style + R"(</head><body>
<main>surrogates</main>
<script>
(async function () {
  const calls = [
    ['toggle with a lone surrogate argument', 'window|internal_toggle_maximise', { text: 'a\uD800', list: ['\uDC00'] }],
    ['lone surrogate key', '\uD800', null],
    ['close key with a lone surrogate', 'window|close\uDFFF', ['\uD800']],
  ];
  const results = [];
  for (const [name, key, args] of calls) {
    try { await window.__havenor_ipc.invoke(key, args); results.push({ key: name, outcome: 'resolved' }); }
    catch (error) { results.push({ key: name, outcome: 'rejected', error: String(error) }); }
  }
  await fetch(window.__PROBE_REPORT__ + '/report?' + encodeURIComponent(JSON.stringify(results)),
              { mode: 'no-cors', cache: 'no-store' });
})();
</script>
</body></html>)";
}

std::optional<Asset> lookup(std::string_view path) {
  if (path == "/index.html") return Asset{boot_page(), "text/html"};
  if (path == "/calls.html") return Asset{calls_page(), "text/html"};
  if (path == "/surrogates.html") return Asset{surrogates_page(), "text/html"};
  if (path == "/go.html") {
    return Asset{"<!doctype html><meta charset=\"utf-8\"><script>location.replace(window.__PROBE_NEXT__);</script>",
                 "text/html"};
  }
  return std::nullopt;
}

// The application's own access decision, with each call reported.
PageCallDecision reporting(PageCallDecision decide) {
  return [decide = std::move(decide)](const PageCall& call) {
    auto admitted = decide(call);
    say("page-call " + call.key + " " + (call.origin.local ? "local" : "remote") + " " +
        (admitted ? "admitted" : "refused"));
    return admitted;
  };
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  if (!text.empty() && text.back() == by) parts.emplace_back();
  return parts;
}

const char* answer_name(DialogAnswer::Kind kind) {
  switch (kind) {
    case DialogAnswer::Kind::ok: return "ok";
    case DialogAnswer::Kind::cancel: return "cancel";
    case DialogAnswer::Kind::yes: return "yes";
    case DialogAnswer::Kind::no: return "no";
    case DialogAnswer::Kind::custom: return "custom";
  }
  return "?";
}

void command(App app, const std::string& line) {
  if (line == "tray" || line == "tray plain") {
    app.run_on_main([app, is_template = line == "tray"]() mutable {
      TraySpec tray_spec;
      tray_spec.items = {{"show", "Show Havenor"}, {"check_updates", "Check for Updates\u2026"}, {"quit", "Quit Havenor"}};
      tray_spec.icon_png = tray_icon_override.empty() ? std::string(havenor::tray_template_icon()) : tray_icon_override;
      tray_spec.icon_is_template = is_template;
      auto built = app.build_tray(std::move(tray_spec), [](App&, const std::string& id) { say("tray-item " + id); });
      say(built ? "tray-built" : "tray-failed " + built.error());
    });
    return;
  }
  if (line.starts_with("dialog ")) {
    static int counter = 0;
    int number = ++counter;
    auto parts = split(line.substr(7), '|');
    if (parts.size() < 3) return;
    MessageDialog dialog;
    dialog.kind = parts[0] == "warning" ? MessageKind::warning : parts[0] == "error" ? MessageKind::error
                                                                                      : MessageKind::info;
    dialog.title = parts[1];
    dialog.message = parts[2];
    if (parts.size() >= 5) {
      dialog.ok_label = parts[3];
      dialog.cancel_label = parts[4];
    }
    bool shown = app.dialogs().show(dialog, [number, app](DialogAnswer answer) {
      say("dialog-answer " + std::to_string(number) + " " + answer_name(answer.kind) +
          (app.on_main_thread() ? " main-thread" : " own-thread"));
    });
    say("dialog-posted " + std::to_string(number) + (shown ? "" : " dropped"));
    return;
  }
  if (line.starts_with("exit ")) {
    say(app.request_exit(std::stoi(line.substr(5))) ? "exit-requested" : "exit-undelivered");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string start = "index.html";
  std::string report;
  std::string next;
  std::string loads;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--start") start = argv[i + 1];
    if (option == "--report") report = argv[i + 1];
    if (option == "--next") next = argv[i + 1];
    if (option == "--loads") loads = argv[i + 1];
    if (option == "--tray-icon") tray_icon_override = argv[i + 1];
  }
  AppContext context;
  context.product_name = "Havenor";
  context.version = "0.2.9";
  context.identifier = "com.havenor.desktop";
  WindowSettings window;
  window.label = "main";
  window.title = "Havenor";
  window.start_asset = start;
  window.width = 1280;
  window.height = 860;
  window.min_width = 900;
  window.min_height = 600;
  window.title_bar = TitleBarMode::overlay;
  window.hidden_title = true;
  context.windows = {window};
  context.assets = lookup;
  auto icon = havenor::default_window_icon();
  context.default_window_icon.assign(icon.begin(), icon.end());
  context.access = havenor::build_access_authority();

  Builder builder;
  builder.initialization_script("window.__HAVENOR_API_ORIGIN__ = \"http://127.0.0.1:8321\";");
  if (!report.empty()) builder.initialization_script("window.__PROBE_REPORT__ = " + nlohmann::json(report).dump() + ";");
  if (!next.empty()) builder.initialization_script("window.__PROBE_NEXT__ = " + nlohmann::json(next).dump() + ";");
  if (!loads.empty()) {
    // Sent at the load event, after every script the document itself asked for has run or failed.
    builder.initialization_script("addEventListener('load', function () { fetch(" +
                                  nlohmann::json(loads + "/loaded?").dump() +
                                  " + encodeURIComponent(location.href), { mode: 'no-cors', cache: 'no-store' }); });");
  }
  auto app = builder.build(std::move(context));
  if (!app) {
    std::cerr << "error while building Havenor: " << app.error() << "\n";
    return 1;
  }
  dynamic_cast<GtkBackend&>(app->core().backend())
      .set_page_call_decision(reporting(access_decision(app->context())));

  // Raw reads: a stdio read would hold the stream lock that the exit path's flush of all streams waits for.
  std::thread([app = *app]() {
    std::string pending;
    char buffer[512];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        command(app, pending.substr(0, end));
      }
    }
  }).detach();

  end_process(run(*app, [](App&, const RunEvent& event) {
    switch (event.kind) {
      case RunEventKind::ready: say("ready"); break;
      case RunEventKind::exit_requested: say("exit-requested-event " + std::to_string(event.exit_code.value_or(-1))); break;
      case RunEventKind::window_event: say("window-event " + event.window_label); break;
      case RunEventKind::exit: say("exit-event " + std::to_string(event.exit_code.value_or(-1))); break;
    }
  }));
}
