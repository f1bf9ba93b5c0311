#pragma once

#include "platform/dialog.hpp"

namespace havenor::platform {

class AppCore;

// The dialog component: presents dialogs on the main thread and waits for each answer on a thread of its own.
class DialogService final : public DialogComponent {
 public:
  explicit DialogService(AppCore& core) : core_(core) {}
  bool show(MessageDialog dialog, std::function<void(DialogAnswer)> on_answer) override;
  bool blocking_show(MessageDialog dialog) override;

 private:
  AppCore& core_;
};

}  // namespace havenor::platform
