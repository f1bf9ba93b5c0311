#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace havenor::platform {

// A display-less backend: windows, tray and dialogs are records that a test reads and drives.
class HeadlessBackend final : public Backend {
 public:
  struct DialogRecord {
    int id = 0;
    MessageDialog dialog;
    bool answered = false;
    std::function<void(DialogAnswer)> on_answer;
  };
  struct WindowRecord {
    WindowSettings settings;
    int shown = 0;
    int focused = 0;
  };

  std::expected<void, std::string> initialise(const AppContext& context, std::vector<std::string> page_scripts,
                                              Events events) override;
  void run_loop(std::function<void()> on_ready) override;
  void quit_loop() override;
  bool show_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> build_tray(const TraySpec& spec,
                                              std::function<void(const std::string&)> on_item) override;
  void present_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> on_answer) override;
  void release() override;

  // Runs during release(), for tests that act while the framework cleans up.
  void set_on_release(std::function<void()> during_release) { on_release_ = std::move(during_release); }

  // Test drive, main thread only (through post()).
  bool choose_tray_item(const std::string& id);
  bool close_window(const std::string& label);
  bool answer_dialog(int id, DialogAnswer answer);
  const std::map<std::string, WindowRecord>& windows() const { return windows_; }
  const std::vector<DialogRecord>& dialogs() const { return dialogs_; }
  const std::optional<TraySpec>& tray() const { return tray_; }
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  const AppContext* context() const { return context_; }

 private:
  const AppContext* context_ = nullptr;
  Events events_;
  std::vector<std::string> page_scripts_;
  std::map<std::string, WindowRecord> windows_;
  std::optional<TraySpec> tray_;
  std::function<void(const std::string&)> on_tray_item_;
  std::vector<DialogRecord> dialogs_;
  std::function<void()> on_release_;
};

// Starts the test control channel when HAVENOR_TEST_CONTROL names a socket path.
void start_control_channel(HeadlessBackend& backend);

}  // namespace havenor::platform
