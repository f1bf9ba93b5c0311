#pragma once

#include <cstdint>
#include <string>

#include "platform/app.hpp"

namespace havenor {

// The kind of an update notice; the numbers are those of the dialog component's message kinds.
enum class NoticeKind : std::uint8_t { info = 0, warning = 1, error = 2 };

// Shows a one-button dialog titled "Havenor updates" and returns at once, from any thread; never fails.
void show_update_notice(platform::App& app, NoticeKind kind, std::string text);

}  // namespace havenor
