#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace havenor::platform {

// Reads JSON text that a page's script wrote. The page's engine allows a string to hold a lone UTF-16 surrogate,
// which its JSON writer sends as an escape ("\ud800") that a strict reader refuses; here it reads as U+FFFD, as the
// engine itself turns it into text for native code. A text that is not JSON otherwise gives a discarded value.
nlohmann::json parse_page_json(std::string_view text);

}  // namespace havenor::platform
