/*
 * Stands in for a desktop by keeping windows, the tray and dialogs as plain records. The
 * application fills them through the Backend overrides, and a test plays the user through the
 * control channel, whose requests are posted to the loop and call choose_tray_item, close_window
 * or answer_dialog there. The records carry no lock, so they rely on being used from that one
 * thread. initialise must come before run_loop, which reads the stored context.
 */
#include "platform/headless/headless_backend.hpp"

#include <cstring>
#include <utility>

namespace havenor::platform {

std::expected<void, std::string> HeadlessBackend::initialise(const AppContext& context,
                                                             std::vector<std::string> page_scripts, Events events) {
  context_ = &context;
  page_scripts_ = std::move(page_scripts);
  events_ = std::move(events);
  start_control_channel(*this);
  return {};
}

void HeadlessBackend::run_loop(std::function<void()> on_ready) {
  // Windows exist only from here on, made before on_ready so that it can already show or focus
  // them.
  for (const auto& settings : context_->windows) windows_[settings.label] = WindowRecord{settings, 0, 0};
  on_ready();
  while (posted_.wait()) posted_.run_next();
}

void HeadlessBackend::quit_loop() { posted_.stop(); }

bool HeadlessBackend::show_window(std::string_view label) {
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return false;
  ++it->second.shown;
  return true;
}

bool HeadlessBackend::focus_window(std::string_view label) {
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return false;
  ++it->second.focused;
  return true;
}

bool HeadlessBackend::has_window(std::string_view label) { return windows_.contains(std::string(label)); }

std::expected<void, std::string> HeadlessBackend::build_tray(const TraySpec& spec,
                                                             std::function<void(const std::string&)> on_item) {
  // Like a real tray, an icon that is not a PNG image cannot be built.
  static constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (spec.icon_png.size() < 8 || std::memcmp(spec.icon_png.data(), png_signature, 8) != 0) {
    return std::unexpected(std::string("the tray icon is not a PNG image"));
  }
  tray_ = spec;
  on_tray_item_ = std::move(on_item);
  return {};
}

void HeadlessBackend::present_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> on_answer) {
  DialogRecord record;
  // Records are never removed, so the size gives unused ids: 1 for the first dialog, 3 when two
  // exist.
  record.id = static_cast<int>(dialogs_.size()) + 1;
  record.dialog = dialog;
  record.on_answer = std::move(on_answer);
  dialogs_.push_back(std::move(record));
}

void HeadlessBackend::release() {
  // Emptied before the call, so the hook runs once even if release() is entered again.
  if (on_release_) std::exchange(on_release_, nullptr)();
  windows_.clear();
  tray_.reset();
  // An open dialog is closed unanswered: its answer handler is freed, the record stays for the test to read.
  for (auto& record : dialogs_) record.on_answer = nullptr;
}

bool HeadlessBackend::choose_tray_item(const std::string& id) {
  if (!tray_ || !on_tray_item_) return false;
  on_tray_item_(id);
  return true;
}

bool HeadlessBackend::close_window(const std::string& label) {
  // The record goes first, so a window_closed handler that asks has_window for this label gets
  // false.
  if (windows_.erase(label) == 0) return false;
  if (events_.window_closed) events_.window_closed(label);
  return true;
}

bool HeadlessBackend::answer_dialog(int id, DialogAnswer answer) {
  for (auto& record : dialogs_) {
    if (record.id == id && !record.answered) {
      record.answered = true;
      // Taken out before the call, since the callback may present another dialog, and growing
      // dialogs_ can invalidate record.
      auto callback = std::move(record.on_answer);
      if (callback) callback(std::move(answer));
      return true;
    }
  }
  return false;
}

std::unique_ptr<Backend> make_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace havenor::platform
