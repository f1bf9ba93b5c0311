/*
 * Builds a top-level GTK window around a WebKitGTK view and routes signals from both back into the
 * object that owns them. The constructor wires the page scripts, the view and the optional overlay
 * buttons, then starts loading the first page while the window itself stays hidden until it is
 * shown. A page message arrives as text, passes a URL check and the access decision, and ends in a
 * window command or a refusal sent back as text. A page asks for a drag only after GTK has
 * delivered the press, so the last primary press is kept as shared state between the two.
 */
#include "platform/gtk/main_window.hpp"

#include <cstdio>

#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/page_bridge.hpp"
#include "platform/gtk/window_trace.hpp"

namespace havenor::platform {

namespace {

// Window buttons drawn over the page: small round buttons that stay readable on any page colour.
constexpr const char* window_button_css = R"CSS(
button.havenor-window-button {
  min-width: 14px; min-height: 14px; padding: 0; margin: 0;
  border-radius: 9px; border: none; box-shadow: none; background-image: none;
  background-color: rgba(128, 128, 128, 0.45); color: rgba(255, 255, 255, 0.9);
  font-size: 9px; font-weight: bold;
}
button.havenor-window-button:hover { background-color: rgba(128, 128, 128, 0.8); }
button.havenor-window-button.close:hover { background-color: #d9534f; }
)CSS";

// Parsed on the first call and then shared by the buttons of every window; the provider is never
// released, so it lives as long as the process.
GtkCssProvider* window_button_style() {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, window_button_css, -1, nullptr);
    return p;
  }();
  return provider;
}

GtkWidget* window_button(const char* text, const char* tooltip, const char* extra_class) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_widget_set_tooltip_text(button, tooltip);
  // A click or the Tab key leaves the keyboard focus where it was, so typing still goes to the
  // page.
  gtk_widget_set_can_focus(button, FALSE);
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  // Attached to this button's own style context, not to the screen, so the rules reach no other
  // widget.
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(window_button_style()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(style, "havenor-window-button");
  if (extra_class) gtk_style_context_add_class(style, extra_class);
  return button;
}

// Anything but a JavaScript string gives empty text. The string from JavaScriptCore is a fresh
// allocation, hence the copy and the free.
std::string value_text(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

}  // namespace

MainWindow::MainWindow(const WindowSettings& settings, WebKitWebContext* web_context,
                       const std::vector<std::string>& page_scripts, Hooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK holds its own reference to a top-level and drops it on destruction. This second one keeps
  // the pointer valid until the destructor, even after the user has closed the window.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);

  const bool overlay_bar = settings_.title_bar != TitleBarMode::visible;
  if (overlay_bar) {
    // A title-bar widget that is never shown: the window draws its own frame and paints no bar, so the page
    // runs up to the top edge.
    gtk_window_set_titlebar(GTK_WINDOW(window_), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  }

  // The reference from this call is kept next to the one the view takes, so the destructor can
  // still disconnect from the manager after the view has gone.
  content_ = webkit_user_content_manager_new();
  install_page_machinery(content_, page_scripts);
  // The part after the two colons is the name the bridge script posts to; with a different one the
  // signal would not reach this handler.
  g_signal_connect(content_, "script-message-with-reply-received::havenor", G_CALLBACK(on_script_message), this);

  // Context and content manager can only be given while the view is being constructed, so both go
  // in as properties here.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content_, nullptr));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  // The minimum goes on the content, and GTK will not let the window shrink below what its child
  // requests. With 800 and 0, the width stops at 800 and the height has no floor of its own.
  if (settings_.min_width > 0 || settings_.min_height > 0) {
    gtk_widget_set_size_request(overlay, settings_.min_width, settings_.min_height);
  }
  // Has to come before the overlay is shown with all its children, or the buttons would stay
  // hidden.
  if (overlay_bar) build_overlay_buttons(overlay);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show_all(overlay);

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  trace_window_steps(window_, view_);
  webkit_web_view_load_uri(view_, asset_url(settings_.start_asset).c_str());
}

// Two ways lead here. If the window still exists, its handlers are disconnected before it is
// destroyed, so on_destroy does not run and the closed hook is not called for a removal the owner
// began. If the user closed it, destroyed_ is set and only the references and the stored press are
// left to release.
MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(content_, this);
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_unref(window_);
  g_object_unref(content_);
  if (last_press_) gdk_event_free(last_press_);
}

void MainWindow::build_overlay_buttons(GtkWidget* overlay) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(box, GTK_ALIGN_END);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_top(box, 10);
  gtk_widget_set_margin_end(box, 12);
  GtkWidget* minimise = window_button("\u2013", "Minimise", nullptr);
  GtkWidget* maximise = window_button("+", "Maximise", nullptr);
  GtkWidget* close = window_button("\u00d7", "Close", "close");
  // The swapped form passes the window as first argument, which lets the GTK function serve as the
  // handler directly.
  g_signal_connect_swapped(minimise, "clicked", G_CALLBACK(gtk_window_iconify), window_);
  g_signal_connect_swapped(maximise, "clicked",
                           G_CALLBACK(+[](MainWindow* self) { self->toggle_maximise(); }), this);
  // Asks for a close as the window manager's own button does; the default handling then destroys
  // the window and so reaches on_destroy.
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), window_);
  gtk_container_add(GTK_CONTAINER(box), minimise);
  gtk_container_add(GTK_CONTAINER(box), maximise);
  gtk_container_add(GTK_CONTAINER(box), close);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
}

// Shows the window alone, not all its children: the title-bar box of the overlay modes has to stay
// hidden.
void MainWindow::show() { gtk_widget_show(window_); }

// Does nothing before the window is realised and mapped. The event time lets the window manager
// judge whether the request follows a user action; outside an event it is the current-time
// constant.
void MainWindow::focus() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window && gtk_widget_get_mapped(window_)) gdk_window_focus(gdk_window, gtk_get_current_event_time());
}

void MainWindow::start_drag() {
  // A drag only continues a press that is still held; a late request after the release would start a move that
  // nothing ends.
  if (!last_press_) return;
  const GdkEventButton& press = last_press_->button;
  // The move starts from the stored press, not from the pointer's present place, so the window
  // keeps its offset to the point that was grabbed.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  // One press serves one drag. The window manager may take over the pointer, so the release that
  // would clear the press might not arrive here.
  gdk_event_free(last_press_);
  last_press_ = nullptr;
}

// Reads the state GTK last heard from the window system, which changes some time after the
// request; two calls in quick succession can both see the old state.
void MainWindow::toggle_maximise() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

gboolean MainWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only plain presses and releases matter; the extra events of double and triple clicks change nothing.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
  // Each plain press or release ends the stored press, whichever button it is: pressing the
  // secondary button while the primary is held also cancels a pending drag.
  if (self->last_press_) {
    gdk_event_free(self->last_press_);
    self->last_press_ = nullptr;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    // The event belongs to GTK and is valid only during the signal, so a copy is kept.
    self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  // Not consumed: the web view still has to handle the click itself.
  return FALSE;
}

// Checks in a fixed order: message shape, document URL, access decision, known key. Each failure
// returns a refusal text, and no window command runs before all have passed.
std::string MainWindow::answer_page_call(const std::string& message_text) {
  auto message = parse_bridge_message(message_text);
  if (!message) return bridge_refusal_reply(page_call_refusal(""));
  // The sender's URL must be the one the window shows; a call that races a navigation has no known origin.
  const char* view_uri = webkit_web_view_get_uri(view_);
  if (!view_uri || message->document_url != view_uri) return bridge_refusal_reply(page_call_refusal(message->key));

  PageCall call{message->key,
                {settings_.label, settings_.label, message->document_url, is_local_page(message->document_url)}};
  // A missing pointer and an empty function both refuse, so without a decision no call gets
  // through.
  auto admitted = hooks_.decide && *hooks_.decide ? (*hooks_.decide)(call)
                                                  : std::unexpected(page_call_refusal(call.key));
  if (!admitted) return bridge_refusal_reply(admitted.error());
  // Being admitted is not enough: a key other than these two is refused below. A drag request with
  // no press held does nothing, yet still reports success.
  if (call.key == start_drag_key) {
    start_drag();
  } else if (call.key == toggle_maximise_key) {
    toggle_maximise();
  } else {
    return bridge_refusal_reply(page_call_refusal(call.key));
  }
  return bridge_success_reply();
}

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  std::string answer = self->answer_page_call(value_text(value));
  // Refusals travel as ordinary strings too; the script in the page turns them into a rejected
  // promise.
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  // Tells WebKit that the reply is taken care of; it has already been sent above.
  return TRUE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Set before the hook runs, so that a destructor called from inside it does not destroy the
  // widget a second time.
  self->destroyed_ = true;
  // The hook may delete this window: keep what the call needs.
  auto closed = self->hooks_.closed;
  std::string label = self->settings_.label;
  if (closed) closed(label);
}

}  // namespace havenor::platform
