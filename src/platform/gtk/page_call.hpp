#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/acl.hpp"
#include "platform/app.hpp"

namespace havenor::platform {

// A call from a page to a native command, with what the access decision needs to know of its sender.
struct PageCall {
  std::string key;  // the command key as the page sent it
  CallOrigin origin;
};

// Admitted, or refused with the text that the page's promise rejects with.
using PageCallDecision = std::function<std::expected<void, std::string>(const PageCall&)>;

// The refusal text for a command key: it names the key as the page sent it.
std::string page_call_refusal(const std::string& key);

// The access decision of the context's access authority; refuses everything when the context carries none.
PageCallDecision access_decision(const AppContext& context);

}  // namespace havenor::platform
