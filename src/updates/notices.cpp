#include "updates/notices.hpp"

#include <utility>

namespace havenor {

namespace {

platform::MessageKind dialog_kind(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::info: return platform::MessageKind::info;
    case NoticeKind::warning: return platform::MessageKind::warning;
    case NoticeKind::error: return platform::MessageKind::error;
  }
  return platform::MessageKind::info;
}

}  // namespace

void show_update_notice(platform::App& app, NoticeKind kind, std::string text) {
  platform::MessageDialog dialog;
  dialog.title = "Havenor updates";
  dialog.message = std::move(text);
  dialog.kind = dialog_kind(kind);
  // A loop that has ended takes no dialog; the notice is dropped without a word.
  (void)app.dialogs().show(std::move(dialog), [](platform::DialogAnswer) {});
}

}  // namespace havenor
