#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace havenor::platform {

// A shell-style wildcard pattern ("*", "?", bracketed classes, backslash escapes) for window and webview labels,
// matched against the whole label, case-sensitively; "*" also crosses "/".
class LabelPattern {
 public:
  // Refuses a pattern that fnmatch(3) would read differently from what it says: an unclosed bracket, a trailing
  // backslash, or an embedded NUL.
  static std::expected<LabelPattern, std::string> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace havenor::platform
