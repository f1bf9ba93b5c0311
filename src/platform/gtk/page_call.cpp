#include "platform/gtk/page_call.hpp"

#include "platform/acl.hpp"

namespace havenor::platform {

std::string page_call_refusal(const std::string& key) { return refusal_error(key); }

PageCallDecision access_decision(const AppContext& context) {
  return [access = context.access](const PageCall& call) -> std::optional<std::string> {
    // Without an authority nothing a page asks for may run.
    if (!access) return page_call_refusal(call.key);
    CallOrigin caller{call.window_label, call.webview_label, call.page_url, call.local};
    auto decision = access->decide(caller, call.key);
    if (!decision) return decision.error();
    return std::nullopt;
  };
}

}  // namespace havenor::platform
