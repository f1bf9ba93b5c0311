/*
 * Builds the two tables an AccessAuthority is made from: a catalogue that names permissions, and a
 * list of grants for two window commands. The catalogue grows from module_commands: manifest_of
 * turns each row into allow and deny permissions plus a default group, and permission_catalogue
 * gathers the results under their manifest names. The grants come from window_grants and do not
 * draw on the catalogue, so adding a command to a module's row does not add a grant for it.
 * build_access_authority joins both and moves them into one shared, constant object.
 */
#include "config/access.hpp"

#include <stdexcept>
#include <string_view>

namespace havenor {

namespace {

using platform::CapabilityGrant;
using platform::CommandGrants;
using platform::CommandPermission;
using platform::PermissionCatalog;
using platform::PermissionManifest;

using Names = std::vector<std::string_view>;

// One manifest's commands and the commands its default group allows.
struct ModuleCommands {
  // Becomes the key in the catalogue, so two rows with the same name would leave only the later
  // one.
  std::string_view manifest;
  // Spelled with underscores, as the command itself is; the hyphens appear only in permission
  // identifiers. The views point at string literals, so copies of a row stay valid.
  Names commands;
  // Must be a subset of commands. manifest_of does not check this: a name found only here would
  // put an "allow-" member in the default group with no permission of that name behind it.
  Names defaults;
};

// The commands each module of the platform layer and each registered component defines.
std::vector<ModuleCommands> module_commands() {
  // Only core:app, core:webview and core:window have a default list shorter than their command
  // list. The window defaults only read state, and the webview defaults do too apart from
  // set_webview_zoom. A new command that changes something in these three should therefore go into
  // the first list alone, unless every user of the default group is meant to have it.
  return {
    {"core:app",
     {"bundle_type", "default_window_icon", "description", "hide", "identifier", "log_dir", "package_name",
      "product_name", "request_exit", "resource_dir", "restart", "set_theme", "show", "theme", "version"},
     {"bundle_type", "default_window_icon", "description", "identifier", "package_name", "product_name", "theme",
      "version"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"emit", "emit_to", "listen", "unlisten"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"core:menu",
     {"append", "create_default", "insert", "is_checked", "is_enabled", "item", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu", "set_as_tray_menu",
      "set_as_window_menu", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     {"append", "create_default", "insert", "is_checked", "is_enabled", "item", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu", "set_as_tray_menu",
      "set_as_window_menu", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalise", "resolve", "resolve_directory"},
     {"basename", "dirname", "extname", "is_absolute", "join", "normalise", "resolve", "resolve_directory"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"default_icon", "get_by_id", "new", "rect", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_menu_on_left_click", "set_title", "set_tooltip", "set_visible"},
     {"default_icon", "get_by_id", "new", "rect", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_menu_on_left_click", "set_title", "set_tooltip", "set_visible"}},
    {"core:webview",
     {"clear_browsing_data", "create_webview", "create_webview_window", "internal_toggle_devtools", "print",
      "reparent", "set_webview_auto_resize", "set_webview_background_colour", "set_webview_focus",
      "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
      "webview_position", "webview_show", "webview_size", "webviews"},
     {"webview_position", "webview_size", "webviews", "set_webview_zoom"}},
    {"core:window",
     {"available_monitors", "centre", "close", "create", "current_monitor", "cursor_position", "destroy", "hide",
      "inner_position", "inner_size", "internal_toggle_maximise", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximisable", "is_maximised", "is_minimisable",
      "is_minimised", "is_resizable", "is_shadowed", "is_skip_taskbar", "is_visible",
      "is_visible_on_all_workspaces", "maximise", "minimise", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "request_user_attention", "scale_factor", "set_always_on_bottom", "set_always_on_top",
      "set_background_colour", "set_badge_count", "set_closable", "set_content_protected", "set_cursor_grab",
      "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
      "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
      "set_max_size", "set_maximisable", "set_min_size", "set_minimisable", "set_overlay_icon", "set_position",
      "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
      "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
      "set_visible_on_all_workspaces", "show", "start_drag", "start_resize_drag", "theme", "title",
      "toggle_maximise", "unmaximise", "unminimise", "windows"},
     {"available_monitors", "current_monitor", "cursor_position", "inner_position", "inner_size", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximisable", "is_maximised",
      "is_minimisable", "is_minimised", "is_resizable", "is_shadowed", "is_skip_taskbar", "is_visible",
      "is_visible_on_all_workspaces", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "scale_factor", "theme", "title", "windows"}},
    {"dialog", {"message", "open", "save"}, {"message", "open", "save"}},
    {"updater", {"check", "download", "download_and_install", "install"},
     {"check", "download", "download_and_install", "install"}},
  };
}

// The built-in modules whose default groups make up the default group of "core".
const Names core_members = {"core:app",  "core:event",     "core:image",   "core:menu",  "core:path",
                                "core:resources", "core:tray", "core:webview", "core:window"};

// Turns a command into the form used in identifiers: "set_webview_zoom" gives "set-webview-zoom".
std::string hyphenated(std::string_view command) {
  std::string name(command);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

// Stores a permission that covers exactly one command, on either its allow or its deny side, with
// the other side left empty. An identifier already in the manifest is replaced, not merged.
void add_permission(PermissionManifest& manifest, std::string identifier, std::string_view command, bool allow) {
  // The identifier is copied here because the same string is moved into the map key below.
  CommandPermission permission{identifier, {}, {}};
  (allow ? permission.allow : permission.deny).emplace_back(command);
  manifest.permissions.insert_or_assign(std::move(identifier), std::move(permission));
}

// For the command "set_title" this yields "allow-set-title" and "deny-set-title", both holding
// "set_title" with its underscore. The default group refers to permissions by identifier only, so
// both loops must build names in the same way.
PermissionManifest manifest_of(const ModuleCommands& module) {
  PermissionManifest manifest;
  manifest.default_group.identifier = "default";
  for (std::string_view command : module.defaults) {
    // Only "allow-" names enter the group; the "deny-" permissions exist in the manifest but
    // belong to no default.
    manifest.default_group.members.push_back("allow-" + hyphenated(command));
  }
  for (std::string_view command : module.commands) {
    add_permission(manifest, "allow-" + hyphenated(command), command, true);
    add_permission(manifest, "deny-" + hyphenated(command), command, false);
  }
  return manifest;
}

// Fills the catalogue in a fixed order: "core" first, then one manifest per module row, then the
// extra dialog names, which need the dialog manifest to be there already.
PermissionCatalog permission_catalogue() {
  PermissionCatalog catalogue;
  PermissionManifest core;
  core.default_group.identifier = "default";
  // Gives members such as "core:window:default". Each name in core_members has to match a manifest
  // in module_commands, since nothing here verifies that the group it points to exists.
  for (std::string_view member : core_members) core.default_group.members.push_back(std::string(member) + ":default");
  // This manifest has a default group but no permissions of its own.
  catalogue.insert_or_assign("core", std::move(core));
  for (const ModuleCommands& module : module_commands()) {
    catalogue.insert_or_assign(std::string(module.manifest), manifest_of(module));
  }
  // The dialog component's message command also answers to the names of the two kinds of question it asks.
  PermissionManifest& dialog = catalogue.at("dialog");
  // "allow-ask" and "allow-confirm" both carry the command "message", so either one covers the
  // same command as "allow-message". The default group is left as it was, with "allow-message"
  // already in it.
  for (std::string_view kind : {"ask", "confirm"}) {
    add_permission(dialog, "allow-" + std::string(kind), "message", true);
    add_permission(dialog, "deny-" + std::string(kind), "message", false);
  }
  return catalogue;
}

// Unwraps a compile result, turning its error text into an exception. The patterns are literals in
// this file, so a failure stops the configuration from being built rather than leaving a grant
// out.
template <typename T>
T compiled(std::expected<T, std::string> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

// The three grants of one command: embedded pages, then plain HTTP on 127.0.0.1 and on localhost, window "main".
std::vector<CapabilityGrant> window_grants() {
  std::vector<CapabilityGrant> grants;
  grants.reserve(3);
  // Each grant holds a single origin, which is why one command needs three of them. The label
  // "main" has to equal the label main_window sets in context.cpp.
  const auto grant = [](platform::GrantOrigin origin) {
    return CapabilityGrant{std::nullopt, {compiled(platform::LabelPattern::compile("main"))}, {}, std::move(origin)};
  };
  grants.push_back(grant(platform::LocalOrigin{}));
  // The numeric address and "localhost" are separate patterns, with the asterisk in the place of
  // the port. Dropping one would remove the grant for pages loaded under that spelling of the
  // host.
  grants.push_back(grant(compiled(platform::RemoteOrigin::compile("http://127.0.0.1:*"))));
  grants.push_back(grant(compiled(platform::RemoteOrigin::compile("http://localhost:*"))));
  return grants;
}

}  // namespace

// Everything is built before the authority exists, so a pattern that fails to compile throws from
// here and no half-filled object is handed out. The result is shared as const, so its holders
// cannot change the tables through it.
std::shared_ptr<const platform::AccessAuthority> build_access_authority() {
  PermissionCatalog catalogue = permission_catalogue();
  CommandGrants allowed;
  // Both commands get their own full list, six grants in all. Neither command is in the default
  // group of core:window.
  for (const char* key : {maximise_toggle_command, window_drag_command}) {
    allowed.insert_or_assign(key, window_grants());
  }
  // The second CommandGrants and the two scope maps are passed empty; the tables built above are
  // moved, so they must not be used after this line.
  return std::make_shared<const platform::AccessAuthority>(std::move(catalogue), std::move(allowed), CommandGrants{},
                                                           std::map<std::uint64_t, platform::ResolvedScope>{},
                                                           std::map<std::string, platform::ResolvedScope>{}, false);
}

}  // namespace havenor
