#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "platform/dialog.hpp"

namespace havenor::platform {

// Shows a non-modal message dialog without a parent; on_answer runs once on the main thread when the user
// dismissed it, after which the dialog is destroyed. Returns the dialog.
GtkWidget* show_message_dialog(const MessageDialog& dialog, std::function<void(GtkWidget*, DialogAnswer)> on_answer);

}  // namespace havenor::platform
