#include "platform/gtk/page_call.hpp"

namespace havenor::platform {

std::string page_call_refusal(const std::string& key) { return key + " not allowed"; }

PageCallDecision access_decision(const AppContext& context) {
  (void)context;
  // Without a decision of the authority nothing a page asks for may run.
  return [](const PageCall& call) -> std::optional<std::string> { return page_call_refusal(call.key); };
}

}  // namespace havenor::platform
