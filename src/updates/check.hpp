#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/dialog.hpp"
#include "platform/updater/semver.hpp"
#include "platform/updater/updater.hpp"

namespace havenor {

// The version rule: offer every release whose version differs from the running one in any of its five parts.
bool version_differs(platform::updater::Version current, platform::updater::Version release);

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

// The tray's "Check for Updates…" task, on an async worker: asks the feed and tells the outcome, or offers the
// release in the "Update available" dialog without waiting for the answer.
void check_for_updates(platform::App app);

// The "Update available" dialog's answer, on the dialog's answer thread: "Install" starts install_update on the
// async runtime; every other answer drops the release.
void on_install_confirmed(platform::DialogAnswer answer, const platform::MessageDialog& dialog, platform::App app,
                          platform::updater::Update update);

}  // namespace havenor
