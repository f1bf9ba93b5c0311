#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace havenor::platform {

// Command keys of the window module that pages may reach.
inline constexpr const char* start_drag_key = "window|start_drag";
inline constexpr const char* toggle_maximise_key = "window|internal_toggle_maximise";

// The marker attribute of drag regions, and the scheme of the application's own pages.
inline constexpr const char* drag_region_attribute = "data-havenor-drag-region";
inline constexpr const char* asset_scheme = "havenor";

// The script world that carries page calls to the native side; page scripts cannot reach into it.
inline constexpr const char* bridge_world = "havenor-bridge";
inline constexpr const char* bridge_handler = "havenor";

// A page call as the bridge script sends it: the key, its arguments and the URL of the document that sent it.
struct BridgeMessage {
  std::string key;
  std::string args_json;
  std::string document_url;
};

// Adds the application's page scripts (main world, before the page's own scripts), the page API
// `window.__havenor_ipc` and the bridge with the drag-region handling, and registers the message handler.
void install_page_machinery(WebKitUserContentManager* manager, const std::vector<std::string>& page_scripts);

// Reads the bridge's message text; nothing when it is not one.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// The reply texts the bridge hands back to the page API.
std::string bridge_success_reply();
std::string bridge_refusal_reply(const std::string& error);

// True for pages served from the application's own assets.
bool is_local_page(std::string_view url);

}  // namespace havenor::platform
