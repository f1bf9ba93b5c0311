/*
 * Asks the update feed for a release and turns the outcome into a dialog: an error, a note that
 * nothing is newer, or an offer to install. The check itself ends once the offer is shown; the
 * release and the button labels live on in shared ownership until the answer arrives. A confirming
 * answer then moves the release into a spawned task that runs the installation.
 */
#include "updates/check.hpp"

#include <memory>
#include <utility>

#include "updates/install.hpp"
#include "updates/notices.hpp"

namespace havenor {

namespace updater = platform::updater;

// This is a test for inequality, not for order, so a lower release is offered as well; that is
// what makes the rollback headline reachable.
bool version_differs(updater::Version current, updater::Version release) { return !(current == release); }

std::string update_headline(std::string_view offered, std::string_view running) {
  auto next = updater::parse_version(offered);
  auto current = updater::parse_version(running);
  std::string out;
  // Both texts must parse before they can be ranked. Offered 1.4.0 against running 1.5.0 gives the
  // rollback text; an unreadable version on either side falls through to the plain offer.
  if (next && current && updater::compare_versions(*next, *current) < 0) {
    out.append("Havenor needs to return to version ").append(offered).append(" (rolling back from ");
    out.append(running).append(").");
  } else {
    out.append("Havenor ").append(offered).append(" is available (you have ").append(running).append(").");
  }
  return out;
}

std::string notes_paragraph(const std::optional<std::string>& notes) {
  return notes ? *notes + "\n\n" : std::string();
}

std::string update_dialog_message(std::string_view headline, std::string_view notes) {
  std::string out(headline);
  out.append("\n\n").append(notes).append("Download and install now? Havenor will restart to finish.");
  return out;
}

platform::MessageDialog update_available_dialog(std::string message) {
  platform::MessageDialog dialog;
  dialog.title = "Update available";
  dialog.message = std::move(message);
  dialog.kind = platform::MessageKind::info;
  dialog.ok_label = "Install";
  dialog.cancel_label = "Not now";
  return dialog;
}

bool install_answer_confirms(platform::DialogAnswer answer, const platform::MessageDialog& dialog) {
  using Kind = platform::DialogAnswer::Kind;
  // With custom labels the standard answers stand for their buttons' labels.
  if (answer.kind == Kind::ok && dialog.ok_label) answer = {Kind::custom, *dialog.ok_label};
  if (answer.kind == Kind::cancel && dialog.cancel_label) answer = {Kind::custom, *dialog.cancel_label};
  // A plain ok gets here only when the dialog has no label of its own for it. A relabelled one has
  // become custom by now and must match "Install" exactly, so the same button labelled "Close"
  // would not confirm.
  if (answer.kind == Kind::ok || answer.kind == Kind::yes) return true;
  return answer.kind == Kind::custom && answer.label == "Install";
}

void on_install_confirmed(platform::DialogAnswer answer, const platform::MessageDialog& dialog, platform::App app,
                          updater::Update update) {
  if (!install_answer_confirms(std::move(answer), dialog)) return;
  // The task owns the release from here; the answer thread ends at once.
  auto owned = std::make_shared<updater::Update>(std::move(update));
  // A task that cannot start is reported by the runtime; the release is then dropped, as for "Not now".
  (void)app.spawn([app, owned]() mutable { install_update(std::move(app), std::move(*owned)); });
}

void check_for_updates(platform::App app) {
  auto registered = app.state<updater::UpdaterConfig>();
  updater::UpdaterConfig config = registered ? *registered : updater::UpdaterConfig{};
  // Copied out now because the configuration is moved into the builder on the next line, and the
  // up-to-date notice still needs the version.
  const std::string running = config.current_version;
  auto client = updater::UpdaterBuilder(std::move(config)).version_comparator(version_differs).build();
  if (!client) {
    show_update_notice(app, NoticeKind::error, "Updates aren't configured in this build: " + client.error());
    return;
  }
  auto checked = client->check();
  if (!checked) {
    show_update_notice(app, NoticeKind::error, "Couldn't check for updates: " + checked.error());
    return;
  }
  // The outer result tells whether the check worked, the inner one whether there is a release to
  // offer.
  if (!checked->has_value()) {
    show_update_notice(app, NoticeKind::info, "Havenor is up to date (v" + running + ").");
    return;
  }
  // The callback outlives this function, so it shares the release. Its answer moves the contents
  // out, which leaves nothing for a second answer to install.
  auto update = std::make_shared<updater::Update>(std::move(**checked));
  std::string headline = update_headline(update->version, update->current_version);
  auto dialog = update_available_dialog(update_dialog_message(headline, notes_paragraph(update->notes)));
  // The labels are copied before the dialog is moved into show, since the answer is judged against
  // them later.
  auto labels = std::make_shared<platform::MessageDialog>(dialog);
  // A loop that has ended takes no dialog: the release is dropped with it.
  (void)app.dialogs().show(std::move(dialog), [app, update, labels](platform::DialogAnswer answer) {
    on_install_confirmed(std::move(answer), *labels, app, std::move(*update));
  });
}

}  // namespace havenor
