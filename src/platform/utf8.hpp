#pragma once

#include <cstddef>
#include <string_view>

namespace havenor::platform {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Like is_valid_utf8, but a final sequence that is cut short yet correct so far is accepted (for text read up to a
// size limit, where the cut may fall inside a character).
bool is_valid_utf8_prefix(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at the start of `bytes`; 0 when it is empty or starts ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes);

}  // namespace havenor::platform
