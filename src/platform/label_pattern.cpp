#include "platform/label_pattern.hpp"

#include <fnmatch.h>

namespace havenor::platform {

namespace {

std::unexpected<std::string> failure(std::string_view text, std::string_view why) {
  return std::unexpected("invalid label pattern \"" + std::string(text) + "\": " + std::string(why));
}

// The index just past the "]" that closes the class opened at `open`, or npos. A "]" first in the class (after an
// optional "!" or "^") is a member, not the end.
std::size_t class_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  if (i < text.size() && (text[i] == '!' || text[i] == '^')) ++i;
  if (i < text.size() && text[i] == ']') ++i;
  while (i < text.size()) {
    if (text[i] == '[' && i + 1 < text.size() && (text[i + 1] == ':' || text[i + 1] == '.' || text[i + 1] == '=')) {
      const char kind = text[i + 1];
      const std::size_t close = text.find(std::string{kind, ']'}, i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 2;
      continue;
    }
    if (text[i] == ']') return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<LabelPattern, std::string> LabelPattern::compile(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return failure(text, "a NUL character cannot be matched");
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\') {
      if (i + 1 >= text.size()) return failure(text, "a backslash at the end escapes nothing");
      i += 2;
    } else if (text[i] == '[') {
      const std::size_t end = class_end(text, i);
      if (end == std::string_view::npos) return failure(text, "a bracket expression is not closed");
      i = end;
    } else {
      ++i;
    }
  }
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const {
  // fnmatch stops at a NUL, so a label holding one would be judged by its first piece only.
  if (label.find('\0') != std::string_view::npos) return false;
  const std::string subject(label);
  return fnmatch(text_.c_str(), subject.c_str(), 0) == 0;
}

}  // namespace havenor::platform
