// The exit table of the framework core, run in this process on the display-less backend.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/icons.hpp"
#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/bundle_swap_guard.hpp"
#include "platform/components.hpp"
#include "platform/headless/headless_backend.hpp"
#include "platform/updater/config.hpp"
#include "shell/tray.hpp"
#include "updates/notices.hpp"

namespace havenor {
namespace {

using namespace std::chrono_literals;
using platform::App;
using platform::HeadlessBackend;
using platform::RunEvent;
using platform::RunEventKind;
using platform::RunOutcome;

// Unchecked downcast, valid only while the application runs on the headless backend; with another
// backend the behaviour would be undefined.
HeadlessBackend& backend_of(App& app) { return static_cast<HeadlessBackend&>(app.core().backend()); }

// What the run-event handler saw, from the main thread.
struct Seen {
  std::mutex mutex;
  std::vector<RunEventKind> kinds;
  // One entry for each exit event, with -1 where the event carried no code.
  std::vector<int> exit_codes;
  int count(RunEventKind kind) {
    // Takes the lock itself, so it must not be called with the mutex already held; std::mutex is
    // not recursive.
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
  }
};

// Builds an application with the window "main" and the product's tray; `act` runs as the setup hook, on the main
// thread inside the loop.
App make_app(std::function<void(App&)> act, std::vector<std::shared_ptr<platform::Component>> components = {}) {
  platform::AppContext context;
  context.identifier = "com.havenor.desktop";
  context.version = "0.2.9";
  platform::WindowSettings main;
  main.label = "main";
  context.windows.push_back(main);
  // Settings for the updater component, present even in the tests that do not add that component.
  context.plugins["updater"] = {{"pubkey", "a key"}};
  platform::Builder builder;
  for (auto& c : components) builder.component(c);
  builder.setup([act = std::move(act)](App& app) -> std::expected<void, std::string> {
    // The tray comes before act, so act can already choose tray items. If the tray fails, its
    // error becomes the result of the hook and act does not run.
    if (auto tray = build_tray(app); !tray) return tray;
    act(app);
    return {};
  });
  auto app = builder.build(std::move(context));
  // The helper has to return an App, so a failed build is thrown; GoogleTest reports the exception
  // as a failure of the calling test.
  if (!app) throw std::runtime_error(app.error());
  return *app;
}

RunOutcome run_recording(App& app, Seen& seen) {
  return platform::run(app, [&seen](App&, const RunEvent& event) {
    // Held just while recording and released before the handler returns, so count() can be called
    // afterwards from any thread.
    std::lock_guard lock(seen.mutex);
    seen.kinds.push_back(event.kind);
    if (event.kind == RunEventKind::exit) seen.exit_codes.push_back(event.exit_code.value_or(-1));
  });
}

// What the signal thread does for one signal.
void as_the_signal_thread(App app) {
  // request_exit() returns false once the loop takes no more requests. Only then does the thread
  // ask for the clean-up itself, so the ordinary case leaves everything to the loop.
  if (!app.request_exit(0)) app.cleanup_and_exit(0);
}

TEST(AppLifecycle, EveryOrderlyWayOutDeliversTheExitEventOnceAndHandsBackTheOutcome) {
  // exit_event_code is what the exit event carries and outcome is what run() returns. They differ
  // for a restart: the event carries restart_exit_code, while the outcome is code 0 with relaunch
  // set.
  struct Case {
    const char* name;
    std::function<void(App&)> act;  // on the main thread, inside the loop
    int exit_event_code;
    RunOutcome outcome;
  } cases[] = {
      {"tray quit", [](App& app) { backend_of(app).choose_tray_item("quit"); }, 0, {0, false}},
      {"window closed", [](App& app) { backend_of(app).close_window("main"); }, 0, {0, false}},
      {"signal", [](App& app) { std::thread(as_the_signal_thread, app).join(); }, 0, {0, false}},
      {"second signal",
       [](App& app) {
         // The join happens on the main thread inside the loop, so request_exit() must return
         // without waiting for that loop or this would hang. The second signal comes after the
         // first was accepted and must not cause a second exit_requested event.
         std::thread(as_the_signal_thread, app).join();
         std::thread(as_the_signal_thread, app).join();
       },
       0,
       {0, false}},
      {"restart from a worker", [](App& app) { std::thread([app]() mutable { app.restart(); }).detach(); },
       platform::restart_exit_code, {0, true}},
      {"exit request with its own code", [](App& app) { ASSERT_TRUE(app.request_exit(7)); }, 7, {7, false}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh application, because a finished run leaves its core in the cleaned
    // stage.
    App app = make_app(c.act);
    Seen seen;
    RunOutcome outcome = run_recording(app, seen);
    EXPECT_EQ(outcome.exit_code, c.outcome.exit_code);
    EXPECT_EQ(outcome.relaunch, c.outcome.relaunch);
    EXPECT_EQ(seen.count(RunEventKind::exit_requested), 1);
    // Stops the test before element 0 is read from a list that may be empty.
    ASSERT_EQ(seen.exit_codes.size(), 1u);
    EXPECT_EQ(seen.exit_codes[0], c.exit_event_code);
    // By the time run() returns, the clean-up has finished and the windows and the tray are gone;
    // the caller has nothing left to release.
    EXPECT_EQ(app.core().stage(), platform::AppCore::Stage::cleaned);
    EXPECT_TRUE(backend_of(app).windows().empty());
    EXPECT_FALSE(backend_of(app).tray().has_value());
  }
}

// Paths that end the process at once: the outcome reaches the process end, which here reports it and exits.
void end_reporting(App& app, Seen& seen) {
  // Holds app and seen by reference, so both must live until the process ends. The line it prints
  // is what the death tests match against.
  app.core().set_process_end([&app, &seen](const RunOutcome& outcome) {
    std::fprintf(stderr, "end code=%d relaunch=%d exit-events=%d cleaned=%d\n", outcome.exit_code,
                 outcome.relaunch ? 1 : 0, seen.count(RunEventKind::exit),
                 app.core().stage() == platform::AppCore::Stage::cleaned ? 1 : 0);
    // std::_Exit() runs no destructors or exit handlers and need not flush streams, so the report
    // is flushed first.
    std::fflush(nullptr);
    std::_Exit(outcome.exit_code);
  });
}

TEST(AppLifecycleDeathTest, PathsThatEndAtOnceCleanUpWithoutTheExitEvent) {
  // The threadsafe style runs the test binary afresh for the child instead of merely forking,
  // which matters because these cases start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(App&)> act;
    int code;
    const char* report;
  } cases[] = {
      {"restart on the main thread", [](App& app) { app.restart(); }, 0,
       "end code=0 relaunch=1 exit-events=0 cleaned=1"},
      {"clean-up and exit on the main thread", [](App& app) { app.cleanup_and_exit(0); }, 0,
       "end code=0 relaunch=0 exit-events=0 cleaned=1"},
      {"clean-up and exit asked from another thread", [](App& app) {
         std::thread([app]() mutable { app.cleanup_and_exit(0); }).detach();
       }, 0, "end code=0 relaunch=0 exit-events=0 cleaned=1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last lines of the block are reached only if run() returns. Status 99 then fails the
    // match, so a wrong return cannot pass for an orderly exit with 0.
    EXPECT_EXIT(
        {
          Seen seen;
          App app = make_app(c.act);
          end_reporting(app, seen);
          (void)run_recording(app, seen);
          std::fprintf(stderr, "run returned\n");
          std::_Exit(99);
        },
        testing::ExitedWithCode(c.code), c.report);
  }
}

TEST(AppLifecycleDeathTest, AFailedSetupHookEndsWithOneAfterTheCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // make_app() does not fit here, since its act returns nothing and cannot make the hook fail. The
  // pattern spans a line break, so the error message must come directly before the report of the
  // process end.
  EXPECT_EXIT(
      {
        platform::AppContext context;
        platform::Builder builder;
        builder.setup([](App&) -> std::expected<void, std::string> { return std::unexpected(std::string("no tray")); });
        auto app = builder.build(std::move(context));
        Seen seen;
        end_reporting(*app, seen);
        (void)run_recording(*app, seen);
        std::_Exit(99);
      },
      testing::ExitedWithCode(1), "error while running the setup hook: no tray\nend code=1 relaunch=0 exit-events=0");
}

TEST(AppLifecycle, ASignalDuringTheCleanUpIsRefusedAndLeavesTheEndToTheMainThread) {
  // Shared, because the release hook and the detached thread both hold the promise.
  auto refused = std::make_shared<std::promise<bool>>();
  auto answer = refused->get_future();
  App app = make_app([](App& app) { ASSERT_TRUE(app.request_exit(0)); });
  // The hook runs on the main thread in the middle of the clean-up, the moment at which the late
  // signal has to arrive.
  backend_of(app).set_on_release([app, refused, &answer]() mutable {
    // The signal thread meets a loop that no longer takes requests; it must neither clean up nor end the process.
    std::thread([app, refused]() mutable {
      bool delivered = app.request_exit(0);
      refused->set_value(!delivered);
      // Here the fallback of the signal thread meets a clean-up already under way. It must leave
      // the end to the main thread, which the test sees in run() still returning an outcome.
      if (!delivered) app.cleanup_and_exit(0);
    }).detach();
    // Keeps the clean-up from going on until the other thread has its answer; otherwise the
    // request might come after the clean-up and test something else.
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  });
  Seen seen;
  RunOutcome outcome = run_recording(app, seen);
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.relaunch);
  EXPECT_EQ(seen.count(RunEventKind::exit), 1);
}

TEST(AppLifecycle, ADialogOpenAtQuitAndCallsAfterTheLoopReturnFalseWithoutWaiting) {
  std::future<bool> confirmed;
  App app = make_app([&confirmed](App& app) {
    // blocking_show() holds its caller until the answer comes, so it gets a thread of its own and
    // the setup hook can return to the loop that presents the dialog.
    confirmed = std::async(std::launch::async, [app]() mutable {
      return app.dialogs().blocking_show(platform::MessageDialog{"Automations in progress", "?", {}, "Install anyway", "Wait"});
    });
    // Quit once the dialog is up.
    std::thread([app]() mutable {
      // The moment the dialog appears is not known, so this thread asks every 10 ms. The backend
      // is looked at in a task on the main thread, and the loop ends once the quit has moved the
      // stage on from running.
      while (app.core().stage() == platform::AppCore::Stage::running) {
        (void)app.run_on_main([app]() mutable {
          if (!backend_of(app).dialogs().empty()) backend_of(app).choose_tray_item("quit");
        });
        std::this_thread::sleep_for(10ms);
      }
    }).detach();
  });
  Seen seen;
  (void)run_recording(app, seen);
  // A bounded wait first, so that a dialog left unanswered fails the test here and does not hang
  // it in get().
  ASSERT_EQ(confirmed.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(confirmed.get());
  // The backend still lists the dialog after it was closed by the quit, so the size is 1 and not
  // 0.
  ASSERT_EQ(backend_of(app).dialogs().size(), 1u);

  // After the loop every call from another thread answers at once.
  auto later = std::async(std::launch::async, [app]() mutable {
    // The chain stops at the first true, so a false result proves that all five calls were made
    // and each returned false.
    bool any = app.request_exit(0) || app.run_on_main([] {}) || app.has_window("main") ||
               app.dialogs().show({"t", "m", {}, {}, {}}, [](platform::DialogAnswer) {}) ||
               app.dialogs().blocking_show({"t", "m", {}, {}, {}});
    return !any;
  });
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(later.get());
}

TEST(AppLifecycle, WorkTakenWhileTheExitEventRunsIsFreedUnrunAtTheCleanUp) {
  // The pointer is moved into the posted task, which then holds the sole reference. When watch
  // expires, the task itself has been destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  std::atomic<bool> ran{false};
  std::future<bool> window_asked;
  App app = make_app([](App& app) { ASSERT_TRUE(app.request_exit(0)); });
  Seen seen;
  RunOutcome outcome = platform::run(app, [&](App& a, const RunEvent& event) {
    if (event.kind != RunEventKind::exit) return;
    // A request is still taken (the signal thread does not fall back), but never run.
    EXPECT_TRUE(a.core().backend().post([sentinel = std::move(sentinel), &ran] { ran = true; }));
    // The main thread is busy in this handler, so the question can be answered only if
    // has_window() does not wait for the loop. If it did, the five seconds would run out.
    window_asked = std::async(std::launch::async, [a] { return a.has_window("main"); });
    ASSERT_EQ(window_asked.wait_for(5s), std::future_status::ready);
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(ran);
  // app is still alive here, so the task was freed by the clean-up and not by the destruction of
  // the application.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(window_asked.get());
}

TEST(AppLifecycle, AnExceptionInPostedWorkIsReportedAndTheLoopGoesOn) {
  App app = make_app([](App& app) {
    std::thread([app]() mutable {
      // Posted ahead of the exit request. If the exception ended the loop or escaped it, the
      // second task would not run and no orderly outcome would come back.
      ASSERT_TRUE(app.run_on_main([] { throw std::runtime_error("boom"); }));
      ASSERT_TRUE(app.run_on_main([app]() mutable { ASSERT_TRUE(app.request_exit(0)); }));
    }).detach();
  });
  Seen seen;
  // Capture starts before the loop, since the message is written while it runs, and must be ended
  // before another capture can begin.
  testing::internal::CaptureStderr();
  RunOutcome outcome = run_recording(app, seen);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[havenor] a task on the main thread failed: boom\n"), std::string::npos) << err;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(seen.count(RunEventKind::exit), 1);
}

// Makes every thread started with default attributes fail to start, for the length of a scope.
class ThreadsCannotStart {
 public:
  // The default attributes belong to the whole process, so the old ones are saved first. A default
  // stack of 2^46 bytes, 64 TiB, cannot be provided, and starting a std::thread then fails with
  // std::system_error.
  ThreadsCannotStart() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t(1) << 46);
    pthread_setattr_default_np(&huge);
    // The default is a copy of these attributes, so the local object can be destroyed at once.
    pthread_attr_destroy(&huge);
  }
  // Restores the saved attributes before destroying them; without this, later threads anywhere in
  // the process would fail to start.
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST(AppLifecycle, AThreadThatCannotStartIsReportedNeverFatal) {
  std::string err;
  // This and the 99 below are values the test does not expect, so a setup hook that did not get
  // this far cannot pass unnoticed.
  bool spawned = true;
  std::size_t dialogs = 99;
  App app = make_app([&](App& app) {
    {
      // Lives in an inner block so that threads can start again before the exit is requested and
      // the clean-up runs.
      ThreadsCannotStart no_threads;
      testing::internal::CaptureStderr();
      spawned = app.spawn([] {});
      backend_of(app).choose_tray_item(tray_check_updates_id);
      // Presented from the main thread: without its answer thread the dialog is not shown.
      app.dialogs().show({"t", "m", {}, {}, {}}, [](platform::DialogAnswer) {});
      err = testing::internal::GetCapturedStderr();
    }
    // Zero means the dialog was not presented: with no thread to wait for its answer, nobody could
    // have received one.
    dialogs = backend_of(app).dialogs().size();
    ASSERT_TRUE(app.request_exit(0));
  });
  Seen seen;
  RunOutcome outcome = run_recording(app, seen);
  EXPECT_FALSE(spawned);
  EXPECT_EQ(dialogs, 0u);
  EXPECT_NE(err.find("[havenor] failed to spawn a task of the async runtime: "), std::string::npos) << err;
  EXPECT_NE(err.find("[havenor] failed to start the thread that awaits a dialog's answer: "), std::string::npos)
      << err;
  EXPECT_EQ(outcome.exit_code, 0);
}

TEST(AppLifecycle, TheCleanUpBeforeABundleSwapRunsOnceAndTheRestartStillTakesTheExitPath) {
  // Counts how often the backend is released: by the clean-up before the swap, and not again by
  // the one at the exit.
  int releases = 0;
  App app = make_app(
      [](App& app) {
        std::thread([app]() mutable {
          auto config = app.state<platform::updater::UpdaterConfig>();
          // The state is there because updater_component() was passed in. The hook is checked
          // before it is called, as calling an empty function would throw.
          ASSERT_TRUE(config && config->on_before_replace);
          config->on_before_replace();  // as the installer does, on its worker thread
          // Asked after the hook has returned, so the clean-up has already closed the window
          // although the loop still runs.
          EXPECT_FALSE(app.has_window("main"));
          app.restart();
        }).detach();
      },
      {platform::updater_component()});
  // Set before run(), because the setup hook that starts the worker runs inside it.
  backend_of(app).set_on_release([&releases] { ++releases; });
  Seen seen;
  RunOutcome outcome = run_recording(app, seen);
  EXPECT_TRUE(outcome.relaunch);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(seen.count(RunEventKind::exit), 1);
  EXPECT_EQ(releases, 1);
}

// The swap failed after the clean-up before it: the failure notice is all that is left, and its dismissal ends the
// application in order (exit request 0, one exit event, no second release), so that it can be reopened.
TEST(AppLifecycle, ANoticeShownAfterTheCleanUpBeforeASwapEndsTheApplicationOnceDismissed) {
  int releases = 0;
  std::size_t open_before_release = 0;
  App app = make_app(
      [&open_before_release](App& app) {
        show_update_notice(app, NoticeKind::info, "shown before the clean-up");  // closed by it, never answered
        // Shows that the first notice really was open, so the later count of two includes a dialog
        // the clean-up had to close.
        open_before_release = backend_of(app).dialogs().size();
        std::thread([app]() mutable {
          app.state<platform::updater::UpdaterConfig>()->on_before_replace();
          show_update_notice(app, NoticeKind::error, "Update install failed: x. Please quit and reopen Havenor.");
          // Tasks still reach the main thread after the early clean-up, which is what allows the
          // notice to be shown and answered.
          ASSERT_TRUE(app.run_on_main([app]() mutable {
            auto& backend = backend_of(app);
            // The list keeps closed dialogs: the first notice plus the new one make 2, and back()
            // is the one still waiting.
            ASSERT_EQ(backend.dialogs().size(), 2u);
            // The early clean-up does not change the stage; the application leaves it only when
            // the notice is dismissed.
            EXPECT_EQ(app.core().stage(), platform::AppCore::Stage::running);
            EXPECT_TRUE(backend.answer_dialog(backend.dialogs().back().id, {}));
          }));
        }).detach();
      },
      {platform::updater_component()});
  backend_of(app).set_on_release([&releases] { ++releases; });
  Seen seen;
  RunOutcome outcome = run_recording(app, seen);
  EXPECT_EQ(open_before_release, 1u);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.relaunch);
  EXPECT_EQ(seen.count(RunEventKind::exit_requested), 1);
  ASSERT_EQ(seen.exit_codes.size(), 1u);
  EXPECT_EQ(seen.exit_codes[0], 0);
  // The exit path ran after the early clean-up, yet the backend was released a single time.
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(backend_of(app).dialogs().back().dialog.message, "Update install failed: x. Please quit and reopen Havenor.");
}

TEST(BundleSwapGate, AnEndWaitsForASwapInProgressAndNoSwapBeginsAfterIt) {
  auto* gate = new platform::BundleSwapGate;  // a late swap waits on it for ever
  std::promise<void> leave;
  auto holder = std::async(std::launch::async, [gate, left = leave.get_future()]() mutable {
    // The guard is held until the test sets the promise, standing for a swap in progress.
    platform::BundleSwapGuard swapping(*gate);
    left.wait();
  });
  // Gives the holder time to enter the gate. If the closing came first, it would find nothing to
  // wait for and the timeout check would fail.
  std::this_thread::sleep_for(50ms);
  auto closing = std::async(std::launch::async, [gate] { gate->wait_and_close(); });
  // A timeout is the expected result: closing must still be blocked by the guard.
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
  leave.set_value();
  ASSERT_EQ(closing.wait_for(5s), std::future_status::ready);
  std::atomic<bool> began{false};
  // Detached, because the guard's constructor does not return on a closed gate and a join would
  // hang.
  std::thread([gate, &began] {
    platform::BundleSwapGuard late(*gate);
    began = true;
  }).detach();
  // Allows the late swap 100 ms to slip through before the flag is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(began);
}

TEST(BundleSwapGateDeathTest, TheProcessEndWaitsForTheSwap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> entered;
        auto inside = entered.get_future();
        std::thread([&entered] {
          // Without an argument the guard uses the gate that end_process() waits on, not a private
          // one as in the test above.
          platform::BundleSwapGuard swapping;
          entered.set_value();
          // The end is requested as soon as entered is set, so it falls within these 200 ms. If
          // the end did not wait, the process would exit before the text below is printed and the
          // match would fail.
          std::this_thread::sleep_for(200ms);
          std::fprintf(stderr, "swap done\n");
        }).detach();
        inside.wait();
        platform::end_process({3, false});
      },
      testing::ExitedWithCode(3), "swap done");
}

}  // namespace
}  // namespace havenor
