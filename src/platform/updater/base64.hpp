#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace havenor::platform::updater {

// Decodes standard-alphabet Base64 that carries its canonical "=" padding. Errors, with {byte} the offending
// byte's value in decimal and {offset} its zero-based position:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or "=" before the end
//   "Invalid input length: {length}"                 a final group of one symbol ({length}: symbols without padding)
//   "Invalid last symbol {byte}, offset {offset}."  the last symbol carries bits that do not fit in a byte
//   "Invalid padding"                                missing, excess or misplaced padding
// Any thread.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace havenor::platform::updater
