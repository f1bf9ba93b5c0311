#include <gtest/gtest.h>

#include <thread>

#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/headless/headless_backend.hpp"
#include "updates/notices.hpp"

namespace havenor {
namespace {

using platform::HeadlessBackend;

// Runs the display-less event loop on this thread (the one the application recorded as main) until `body` ends it.
void run_loop(platform::App& app, const std::function<void(platform::App&, HeadlessBackend&)>& body) {
  auto& backend = static_cast<HeadlessBackend&>(app.core().backend());
  backend.run_loop([&] { body(app, backend); });
}

platform::App make_app() {
  auto app = platform::Builder().build(platform::AppContext{});
  if (!app) throw std::runtime_error(app.error());
  return *app;
}

TEST(UpdateNotices, FromMainAndWorkerWithoutWaiting) {
  platform::App app = make_app();
  size_t after_main_call = 0;
  run_loop(app, [&](platform::App& a, HeadlessBackend& backend) {
    // On the main thread the dialog exists before the call returns, and the call does not wait for an answer.
    show_update_notice(a, NoticeKind::warning, "from main");
    after_main_call = backend.dialogs().size();
    std::thread([a]() mutable {
      show_update_notice(a, NoticeKind::error, "first from worker");
      show_update_notice(a, NoticeKind::info, "");
      // Queued behind both notices: every dialog is recorded by the time the loop ends.
      a.run_on_main([&backend = static_cast<HeadlessBackend&>(a.core().backend())] {
        for (const auto& d : backend.dialogs()) backend.answer_dialog(d.id, {});
        backend.quit_loop();
      });
    }).detach();
  });
  EXPECT_EQ(after_main_call, 1u);
  const auto& backend = static_cast<HeadlessBackend&>(app.core().backend());
  ASSERT_EQ(backend.dialogs().size(), 3u);
  struct Expected {
    const char* message;
    platform::MessageKind kind;
  } expected[] = {{"from main", platform::MessageKind::warning},
                  {"first from worker", platform::MessageKind::error},
                  {"", platform::MessageKind::info}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& d = backend.dialogs()[i].dialog;
    EXPECT_EQ(d.title, "Havenor updates");
    EXPECT_EQ(d.message, expected[i].message);
    EXPECT_EQ(d.kind, expected[i].kind);
    EXPECT_FALSE(d.ok_label.has_value());
    EXPECT_FALSE(d.cancel_label.has_value());
  }
}

TEST(UpdateNotices, AfterTheLoopEndedShowsNothing) {
  platform::App app = make_app();
  run_loop(app, [](platform::App&, HeadlessBackend& backend) { backend.quit_loop(); });
  std::thread([app]() mutable { show_update_notice(app, NoticeKind::error, "too late"); }).join();
  EXPECT_TRUE(static_cast<HeadlessBackend&>(app.core().backend()).dialogs().empty());
}

}  // namespace
}  // namespace havenor
