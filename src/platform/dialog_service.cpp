#include "platform/dialog_service.hpp"

#include <future>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/app_core.hpp"

namespace havenor::platform {

// Each promise below is held by one task or callback only, so a task or dialog that is dropped unrun breaks it and
// whoever waits on its future learns that at once.

bool DialogService::show(MessageDialog dialog, std::function<void(DialogAnswer)> on_answer) {
  auto present = [this, dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
    auto answer = std::make_shared<std::promise<DialogAnswer>>();
    try {
      std::thread([future = answer->get_future(), on_answer = std::move(on_answer)]() mutable {
        DialogAnswer a;
        try {
          a = future.get();
        } catch (const std::future_error&) {
          return;  // closed unanswered by the clean-up before exit: there is no answer to pass on
        }
        on_answer(std::move(a));
      }).detach();
    } catch (const std::system_error& e) {
      // Without a thread to take the answer the dialog is not shown; the answer callback is dropped.
      std::cerr << "[havenor] failed to start the thread that awaits a dialog's answer: " << e.what() << "\n";
      return;
    }
    core_.present_dialog(dialog, [answer](DialogAnswer a) { answer->set_value(std::move(a)); });
  };
  return App(core_.shared_from_this()).run_on_main(std::move(present));
}

bool DialogService::blocking_show(MessageDialog dialog) {
  App app(core_.shared_from_this());
  if (app.on_main_thread()) return false;
  auto confirmed = std::make_shared<std::promise<bool>>();
  auto future = confirmed->get_future();
  if (!show(std::move(dialog), [confirmed = std::move(confirmed)](DialogAnswer a) {
        confirmed->set_value(a.kind == DialogAnswer::Kind::ok || a.kind == DialogAnswer::Kind::yes);
      })) {
    return false;
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return false;  // dropped unanswered (the loop ended first): as a dialog that cannot be shown
  }
}

}  // namespace havenor::platform
