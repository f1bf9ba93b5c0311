// Compile a pattern and match a URL, both from the input (split at the first newline).
#include "fuzz_input.hpp"
#include "platform/url_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz_text(data, size);
  const auto newline = text.find('\n');
  auto pattern = havenor::platform::UrlPattern::compile(text.substr(0, newline));
  if (!pattern) return 0;
  const auto url = newline == std::string_view::npos ? text : text.substr(newline + 1);
  (void)pattern->matches(url);
  (void)pattern->matches("https://localhost/index.html");
  return 0;
}
