#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/label_pattern.hpp"
#include "platform/url_pattern.hpp"

namespace havenor::platform {

// One named permission of a manifest: it allows or denies commands of that manifest by name.
struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named set of permissions: identifiers of the same manifest, or "manifest:group" of another one.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

// One module's or component's permissions.
struct PermissionManifest {
  PermissionGroup default_group;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionGroup> groups;
};

// The meaning of every permission name, by manifest name. The access decision does not consult it.
using PermissionCatalog = std::map<std::string, PermissionManifest>;

// The page was served from the application's own embedded assets.
struct LocalOrigin {};

// The page was loaded from a URL that must match the pattern. Copies share the compiled pattern.
struct RemoteOrigin {
  std::string pattern_text;
  std::shared_ptr<const UrlPattern> pattern;

  static std::expected<RemoteOrigin, std::string> compile(std::string_view text);
};

using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// One resolved grant under a command key.
struct CapabilityGrant {
  std::optional<std::uint64_t> scope;  // reference into AccessAuthority::command_scopes()
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  GrantOrigin origin;
};

// Command key ("module|command") -> the grants under it.
using CommandGrants = std::map<std::string, std::vector<CapabilityGrant>>;

// Values a command would receive with a grant, allowed and denied.
struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Who sent a page-to-native call: the page's window and webview, and where the page came from. `local` is true
// only for a page the framework served from the embedded assets; page_url is then not consulted.
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  bool local = false;
};

// The grants that admitted a call; they point into the authority and live as long as it does.
using AdmittedGrants = std::vector<const CapabilityGrant*>;

// The framework's whole access-control state, read-only once built. Safe to use from any thread.
class AccessAuthority {
 public:
  AccessAuthority(PermissionCatalog catalogue, CommandGrants allowed, CommandGrants denied,
                  std::map<std::uint64_t, ResolvedScope> command_scopes,
                  std::map<std::string, ResolvedScope> global_scopes, bool application_commands_need_grants);

  // Decides a call from a page: admitted with the grants that apply, or refused with the text the page's call
  // rejects with (it names the key as sent). The denied commands are consulted first.
  std::expected<AdmittedGrants, std::string> decide(const CallOrigin& caller, std::string_view command_key) const;

  const PermissionCatalog& catalogue() const { return catalogue_; }
  const CommandGrants& allowed() const { return allowed_; }
  const CommandGrants& denied() const { return denied_; }
  const std::map<std::uint64_t, ResolvedScope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, ResolvedScope>& global_scopes() const { return global_scopes_; }
  bool application_commands_need_grants() const { return application_commands_need_grants_; }

 private:
  PermissionCatalog catalogue_;
  CommandGrants allowed_;
  CommandGrants denied_;
  std::map<std::uint64_t, ResolvedScope> command_scopes_;
  std::map<std::string, ResolvedScope> global_scopes_;
  bool application_commands_need_grants_;
};

// The text a refused call rejects with.
std::string refusal_error(std::string_view command_key);

// Whether the grant applies to the caller: origin first, then webview patterns, then window patterns.
bool grant_applies(const CapabilityGrant& grant, const CallOrigin& caller);

}  // namespace havenor::platform
