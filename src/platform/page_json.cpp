#include "platform/page_json.hpp"

#include <optional>
#include <string>

namespace havenor::platform {

namespace {

// The code unit of a "\uXXXX" escape that starts at `at`, if one does.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Every escape of a surrogate that is not half of a pair becomes the escape of U+FFFD. A backslash can only stand
// in a string of valid JSON, so the text is walked escape by escape; anything else is left for the reader to judge.
std::string with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\') {
      out += text[at++];
      continue;
    }
    auto unit = unicode_escape(text, at);
    if (!unit) {
      out.append(text.substr(at, std::min<std::size_t>(2, text.size() - at)));
      at += 2;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      auto next = unicode_escape(text, at + 6);
      if (next && is_low_surrogate(*next)) {
        out.append(text.substr(at, 12));
        at += 12;
        continue;
      }
    }
    out.append(is_high_surrogate(*unit) || is_low_surrogate(*unit) ? std::string_view("\\ufffd") : text.substr(at, 6));
    at += 6;
  }
  return out;
}

}  // namespace

nlohmann::json parse_page_json(std::string_view text) {
  return nlohmann::json::parse(with_lone_surrogates_replaced(text), nullptr, false);
}

}  // namespace havenor::platform
