/*
 * Turns a dialog description into a GTK message dialog and its response into one answer. The
 * callback is moved to the heap and belongs to the signal connection, which frees it whether or
 * not the user answers. A response takes the callback out, disconnects, calls it while the dialog
 * still exists, and then destroys the dialog.
 */
#include "platform/gtk/message_dialog.hpp"

namespace havenor::platform {

namespace {

using AnswerHandler = std::function<void(GtkWidget*, DialogAnswer)>;

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  // Reached by info and by a value outside the enumeration alike.
  return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* handler = static_cast<AnswerHandler*>(data);
  DialogAnswer answer;
  // Closing the window or pressing Escape gives a response other than OK, so it counts as cancel.
  answer.kind = response == GTK_RESPONSE_OK ? DialogAnswer::Kind::ok : DialogAnswer::Kind::cancel;
  // Answer once: the handler goes with the signal, and the dialog with it.
  AnswerHandler call = std::move(*handler);
  // Disconnecting gives the handler object up to delete_handler, so data must not be used from
  // here on; that is why the callback was moved out first.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_response), data);
  if (call) call(GTK_WIDGET(dialog), std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs when the connection is released, including when the dialog is destroyed without a response.
void delete_handler(gpointer data, GClosure*) { delete static_cast<AnswerHandler*>(data); }

}  // namespace

GtkWidget* show_message_dialog(const MessageDialog& dialog, AnswerHandler on_answer) {
  const bool custom = dialog.ok_label.has_value() || dialog.cancel_label.has_value();
  // As a native alert shows them: the title as the headline, the message below it.
  const bool headline = !dialog.title.empty();
  // Texts go through "%s", so a title such as "50% done" is shown literally and not read as a
  // format. Without a title the message takes the headline's place.
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(dialog.kind),
                                             custom ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                             headline ? dialog.title.c_str() : dialog.message.c_str());
  if (headline && !dialog.message.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(widget), FALSE);
  // One custom label replaces the stock button. Only an OK label gives a single button; only a
  // cancel label gives that button followed by "OK".
  if (custom) {
    if (dialog.cancel_label) gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
  }
  // Pressing Enter right after the dialog opens answers OK.
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_OK)) {
    gtk_widget_grab_focus(ok);
  }
  g_signal_connect_data(widget, "response", G_CALLBACK(on_response), new AnswerHandler(std::move(on_answer)),
                        delete_handler, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(widget));
  return widget;
}

}  // namespace havenor::platform
