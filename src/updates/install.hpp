#pragma once

#include "platform/app.hpp"
#include "platform/updater/updater.hpp"

namespace havenor {

// The confirmed update, as one guarded sequence on an async worker: busy question, signed download, backend stop,
// safety copies and record, installer, restart. At most one runs at a time; a second is refused with a console line.
void install_update(platform::App app, platform::updater::Update update);

}  // namespace havenor
