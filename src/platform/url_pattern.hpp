#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace havenor::platform {

// A URL pattern in constructor-string form ("scheme://host:port/path?search#hash"), limited to what the access
// grants need: literal text, the "*" wildcard (any run of characters) and backslash escapes. Named groups,
// regular-expression groups, modifiers, grouping braces and user info are refused when compiling.
//
// Defaults applied before compiling: an empty or missing search or hash becomes "*", an empty, missing or "/"
// pathname becomes "*", missing user name and password are "*", and a host without a port means the scheme's
// default port only. Matching is against the URL's parts in their encoded form.
class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> compile(std::string_view text);

  // False for a URL that does not parse as an absolute URL.
  bool matches(std::string_view url) const;

  // Every part of a URL the pattern looks at, in order: protocol, username, password, hostname, port, pathname,
  // search, hash.
  static constexpr std::size_t part_count = 8;

  // One part's compiled form: literal runs separated by wildcards.
  struct Part {
    std::vector<std::string> literals;  // literals.size() == wildcard count + 1
    bool matches(std::string_view value) const;
  };

 private:
  UrlPattern() = default;
  std::array<Part, part_count> parts_;
};

}  // namespace havenor::platform
