/*
 * Decides whether a page may call a command. AccessAuthority::decide looks the key up among the
 * denied and then the allowed grants, and applying keeps those whose origin and labels fit the
 * caller. The maps are filled at construction and only read afterwards, which keeps the returned
 * grant pointers valid while the authority lives.
 */
#include "platform/acl.hpp"

#include <algorithm>

namespace havenor::platform {

namespace {

// An empty pattern list matches nothing, so a grant with neither windows nor webviews applies to
// nobody.
bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const LabelPattern& p) { return p.matches(label); });
}

bool origin_matches(const GrantOrigin& origin, const CallOrigin& caller) {
  // The two kinds exclude each other: a remote grant does not fit a local page even if the page's
  // URL matches the pattern.
  if (std::holds_alternative<LocalOrigin>(origin)) return caller.local;
  const auto& remote = std::get<RemoteOrigin>(origin);
  return !caller.local && remote.pattern != nullptr && remote.pattern->matches(caller.page_url);
}

AdmittedGrants applying(const CommandGrants& grants, std::string_view key, const CallOrigin& caller) {
  AdmittedGrants found;
  const auto entry = grants.find(std::string(key));
  if (entry == grants.end()) return found;
  for (const CapabilityGrant& grant : entry->second) {
    if (grant_applies(grant, caller)) found.push_back(&grant);
  }
  return found;
}

}  // namespace

std::expected<RemoteOrigin, std::string> RemoteOrigin::compile(std::string_view text) {
  auto compiled = UrlPattern::compile(text);
  if (!compiled) return std::unexpected(compiled.error());
  return RemoteOrigin{std::string(text), std::make_shared<const UrlPattern>(std::move(*compiled))};
}

AccessAuthority::AccessAuthority(PermissionCatalog catalogue, CommandGrants allowed, CommandGrants denied,
                                 std::map<std::uint64_t, ResolvedScope> command_scopes,
                                 std::map<std::string, ResolvedScope> global_scopes,
                                 bool application_commands_need_grants)
    : catalogue_(std::move(catalogue)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      application_commands_need_grants_(application_commands_need_grants) {}

std::string refusal_error(std::string_view command_key) {
  return "command \"" + std::string(command_key) + "\" is not allowed";
}

bool grant_applies(const CapabilityGrant& grant, const CallOrigin& caller) {
  if (!origin_matches(grant.origin, caller)) return false;
  // One matching list is enough: a grant naming only the caller's window also covers the webviews
  // in that window.
  return any_matches(grant.webviews, caller.webview_label) || any_matches(grant.windows, caller.window_label);
}

std::expected<AdmittedGrants, std::string> AccessAuthority::decide(const CallOrigin& caller,
                                                                   std::string_view command_key) const {
  // One applying denial outweighs any number of allowing grants, and the text equals that of a
  // missing grant, so the page cannot tell them apart.
  if (!applying(denied_, command_key, caller).empty()) return std::unexpected(refusal_error(command_key));
  AdmittedGrants admitted = applying(allowed_, command_key, caller);
  if (admitted.empty()) return std::unexpected(refusal_error(command_key));
  return admitted;
}

}  // namespace havenor::platform
