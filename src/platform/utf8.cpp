/*
 * Decides UTF-8 well-formedness one sequence at a time. A single scanner derives the length and
 * the second byte's range from the lead byte, then reports the sequence as valid, broken or cut
 * off by the end of input. The two whole-string checks loop over it and differ just in accepting a
 * cut-off tail; the length query runs it once.
 */
#include "platform/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace havenor::platform {

namespace {

enum class Scan { valid, invalid, truncated };

// Checks the sequence starting at i; on success advances i past it.
Scan scan_sequence(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return Scan::valid;
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return Scan::invalid;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Bytes that are present are judged before the cut is noticed: E0 80 is invalid, while E0 A0
    // is truncated.
    if (i + k >= s.size()) return Scan::truncated;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return Scan::invalid;
  }
  i += length;
  return Scan::valid;
}

bool check(std::string_view s, bool allow_cut_tail) {
  std::size_t i = 0;
  while (i < s.size()) {
    switch (scan_sequence(s, i)) {
      case Scan::valid:
        break;
      case Scan::invalid:
        return false;
      case Scan::truncated:
        return allow_cut_tail;
    }
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return check(bytes, false); }
bool is_valid_utf8_prefix(std::string_view bytes) { return check(bytes, true); }

std::size_t utf8_sequence_length(std::string_view bytes) {
  // scan_sequence() reads the lead byte without a bounds test, so empty input is answered first.
  if (bytes.empty()) return 0;
  std::size_t i = 0;
  return scan_sequence(bytes, i) == Scan::valid ? i : 0;
}

}  // namespace havenor::platform
