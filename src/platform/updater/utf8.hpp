#pragma once

#include <string_view>

namespace havenor::platform::updater {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

}  // namespace havenor::platform::updater
