#include "platform/gtk/page_call.hpp"

namespace havenor::platform {

std::string page_call_refusal(const std::string& key) { return refusal_error(key); }

PageCallDecision access_decision(const AppContext& context) {
  return [access = context.access](const PageCall& call) -> std::expected<void, std::string> {
    // Without an authority nothing a page asks for may run.
    if (!access) return std::unexpected(page_call_refusal(call.key));
    if (auto decision = access->decide(call.origin, call.key); !decision) return std::unexpected(decision.error());
    return {};
  };
}

}  // namespace havenor::platform
