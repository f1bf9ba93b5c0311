#pragma once

#include <functional>
#include <optional>
#include <string>

namespace havenor::platform {

// Message kinds in the order the notices number them.
enum class MessageKind { info = 0, warning = 1, error = 2 };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  // Both absent: one confirming button with its standard label. Both set: two buttons with these labels.
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// What the user did with a dialog, as the component reports it.
struct DialogAnswer {
  enum class Kind { ok, cancel, yes, no, custom };
  Kind kind = Kind::cancel;
  std::string label;  // for Kind::custom only
};

// The dialog component. Thread rules, for every implementation:
// - show() may be called from any thread. The native dialog is always created on the main thread: from another
//   thread the creation is posted to the event loop; on the main thread it happens inside the call. show() never
//   waits for the user. The answer callback runs on a thread of the component's own (never the main thread, never the
//   caller's), once, after the user dismissed the dialog.
// - show() returns false when the event loop no longer takes tasks; the dialog is then dropped and the callback never
//   runs.
// - blocking_show() must not be called on the main thread. It presents the dialog on the main thread and blocks the
//   caller until the answer: true only when the confirming button was pressed; false for every other dismissal and
//   when the dialog cannot be shown.
class DialogComponent {
 public:
  virtual ~DialogComponent() = default;
  virtual bool show(MessageDialog dialog, std::function<void(DialogAnswer)> on_answer) = 0;
  virtual bool blocking_show(MessageDialog dialog) = 0;
};

}  // namespace havenor::platform
