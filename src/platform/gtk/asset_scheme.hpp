#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "platform/app.hpp"

namespace havenor::platform {

// Serves the application's own assets under "havenor://localhost/<path>" in this web context. The lookup must
// outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetLookup* assets);

// The address of an asset path of the table ("index.html" or "/index.html").
std::string asset_url(const std::string& path);

}  // namespace havenor::platform
