#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/dialog.hpp"

namespace havenor {

// "Havenor {new} is available (you have {current})." or, when the offered version ranks lower, the rollback text.
std::string update_headline(std::string_view offered, std::string_view running);

// The release notes followed by two line feeds; empty without notes.
std::string notes_paragraph(const std::optional<std::string>& notes);

// The "Update available" dialog's message.
std::string update_dialog_message(std::string_view headline, std::string_view notes_paragraph);

// The "Update available" dialog: title, message and the two button labels.
platform::MessageDialog update_available_dialog(std::string message);

// Whether an answer to a dialog with these button labels confirms the install.
bool install_answer_confirms(platform::DialogAnswer answer, const platform::MessageDialog& dialog);

}  // namespace havenor
