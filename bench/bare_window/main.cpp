// The reference for the window measures: a bare WebKitGTK window that loads one embedded page from a custom
// scheme, with nothing else. Prints "window_ready_ms=N" at the first main-loop turn after the window is shown and
// "page_loaded_ms=N" when the page has loaded (ms since main began, monotonic); runs until SIGTERM or closed.
// The page fetches http://127.0.0.1:$BARE_PAGE_PORT/ so an outside observer sees the page's script run. With
// HAVENOR_TRACE_FD set it reports the product's start-up steps of the same name (platform/trace.hpp).
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/window_trace.hpp"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point started;
std::string page;

long long elapsed_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

using havenor::platform::trace_step;
using havenor::platform::trace_window_steps;

gboolean report_window_ready(gpointer) {
  trace_step("window_ready");
  std::printf("window_ready_ms=%lld\n", elapsed_ms());
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("page_loaded_ms=%lld\n", elapsed_ms());
  std::fflush(stdout);
}

gboolean on_sigterm(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  started = Clock::now();
  trace_step("main");
  const char* port = std::getenv("BARE_PAGE_PORT");
  page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
         "<body style=\"background:#0f2e24;color:#fff\"><p>bare window</p><script>fetch(\"http://127.0.0.1:" +
         std::string(port ? port : "9") + "/\", {mode: \"no-cors\", cache: \"no-store\"}).catch(() => {});"
         "</script></body></html>";
  gtk_init(&argc, &argv);
  trace_step("gtk_initialised");
  WebKitWebContext* context = webkit_web_context_get_default();
  trace_step("web_context_created");
  webkit_web_context_register_uri_scheme(context, "bare", serve_page, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  trace_window_steps(window, WEBKIT_WEB_VIEW(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  trace_step("windows_created");
  g_idle_add(report_window_ready, nullptr);
  g_unix_signal_add(SIGTERM, on_sigterm, nullptr);
  gtk_main();
  return 0;
}
