/*
 * Compiles a URL pattern into eight parts and tests URLs against them part by part. Compiling
 * splits the text at its unescaped delimiters, fills in defaults, cuts each part into literal runs
 * around its wildcards, and brings the scheme, host and port literals to the form a parsed URL
 * yields. Matching parses the URL with GLib, normalises those same parts and requires every part
 * to match. Both sides have to normalise alike, since the final comparison is plain,
 * case-sensitive text.
 */
#include "platform/url_pattern.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

#include <glib.h>

namespace havenor::platform {

namespace {

// Indexes the raw, compiled and URL part arrays alike. They are compared position by position, so
// the order here must agree with the one the header gives, and the count with part_count.
enum PartIndex : std::size_t { protocol, username, password, hostname, port, pathname, search, hash };

// The raw text of each part as written (escapes still in place); absent when the pattern does not give it.
using RawParts = std::array<std::optional<std::string>, UrlPattern::part_count>;

std::unexpected<std::string> failure(std::string_view text, std::string_view why) {
  return std::unexpected("invalid URL pattern \"" + std::string(text) + "\": " + std::string(why));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

// A scheme outside this list yields no value, and an empty optional never equals a port text, so
// callers can compare the result directly without testing it first.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

// Walks the pattern text and stops at the first unescaped character of `stops`. A "?" straight after a wildcard
// would be a modifier in the full syntax, which this subset does not have: refused rather than guessed at.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  std::expected<std::string, std::string> take_until(std::string_view stops) {
    const std::size_t start = pos;
    bool after_wildcard = false;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '\\') {
        if (pos + 1 >= text.size()) return failure(text, "a backslash at the end escapes nothing");
        // Skips the escaped character too, so an escaped delimiter never ends the part; the
        // backslash stays in the returned text for compile_part() to resolve.
        pos += 2;
        after_wildcard = false;
        continue;
      }
      if (c == '?' && after_wildcard) return failure(text, "modifiers are not supported");
      if (stops.find(c) != std::string_view::npos) break;
      after_wildcard = c == '*';
      ++pos;
    }
    return std::string(text.substr(start, pos - start));
  }
  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
  bool consume(std::string_view s) {
    if (text.substr(pos).starts_with(s)) {
      pos += s.size();
      return true;
    }
    return false;
  }
};

// Splits the host text of the authority into hostname and port ("[v6]:port" or "name:port").
std::expected<void, std::string> split_host(std::string_view text, std::string_view authority, RawParts& raw) {
  std::string_view rest = authority;
  std::string host;
  // Colons inside the brackets belong to the address, so the port is looked for only after the
  // closing one: "[::1]:8080" gives the host "[::1]" and leaves ":8080".
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return failure(text, "an IPv6 address lacks its closing bracket");
    host = std::string(rest.substr(0, close + 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return failure(text, "unexpected text after an IPv6 address");
  } else {
    Scanner s{rest};
    auto name = s.take_until(":");
    if (!name) return std::unexpected(name.error());
    host = std::move(*name);
    if (host.find_first_of("[]") != std::string::npos) return failure(text, "brackets belong around IPv6 addresses");
    rest.remove_prefix(s.pos);
  }
  if (host.empty()) return failure(text, "a pattern needs a host");
  raw[hostname] = std::move(host);
  // A host without a port admits the scheme's default port only.
  raw[port] = rest.empty() ? std::string() : std::string(rest.substr(1));
  return {};
}

std::expected<RawParts, std::string> split(std::string_view text) {
  RawParts raw;
  Scanner s{text};
  auto scheme = s.take_until(":/?#");
  if (!scheme) return std::unexpected(scheme.error());
  if (scheme->empty() || !s.consume("://")) return failure(text, "a pattern needs a scheme followed by \"://\"");
  raw[protocol] = std::move(*scheme);

  auto authority = s.take_until("/?#");
  if (!authority) return std::unexpected(authority.error());
  // Only an unescaped "@" is found here. An escaped one passes on, and canonicalise() then refuses
  // it in the host or the port.
  if (Scanner probe{*authority}; probe.take_until("@").has_value() && !probe.at_end()) {
    return failure(text, "user names and passwords are not supported");
  }
  if (auto host = split_host(text, *authority, raw); !host) return std::unexpected(host.error());

  if (!s.at_end() && s.peek() == '/') {
    auto path = s.take_until("?#");
    if (!path) return std::unexpected(path.error());
    raw[pathname] = std::move(*path);
  }
  if (s.consume("?")) {
    auto query = s.take_until("#");
    if (!query) return std::unexpected(query.error());
    raw[search] = std::move(*query);
  }
  if (s.consume("#")) raw[hash] = std::string(text.substr(s.pos));
  return raw;
}

// split() has set protocol, hostname and port whenever it succeeds, so after this step every part
// has a value and compile() can dereference each one. An empty port is left alone because it
// stands for the scheme's default port.
void apply_defaults(RawParts& raw) {
  for (std::size_t i : {username, password}) raw[i] = "*";
  for (std::size_t i : {search, hash}) {
    if (!raw[i] || raw[i]->empty()) raw[i] = "*";
  }
  if (!raw[pathname] || raw[pathname]->empty() || *raw[pathname] == "/") raw[pathname] = "*";
}

// A colon opens a group only before a letter, "_" or "$", so the colons of "[::1]" stay literal
// while "/a:b" is refused unless its colon is escaped.
bool starts_named_group(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != ':') return false;
  const char c = rest[1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

// Turns one part's raw text into literal runs around wildcards.
std::expected<UrlPattern::Part, std::string> compile_part(std::string_view text, std::string_view raw) {
  UrlPattern::Part part;
  // Starting with one empty run and adding one per wildcard keeps the count at wildcards plus one,
  // so both ends are explicit: "*.a.com" becomes "" and ".a.com".
  part.literals.emplace_back();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\') {
      if (++i >= raw.size()) return failure(text, "a backslash at the end escapes nothing");
      part.literals.back() += raw[i];
    } else if (c == '*') {
      part.literals.emplace_back();
    } else if (std::string_view("(){}+?").find(c) != std::string_view::npos || starts_named_group(raw.substr(i))) {
      return failure(text, "groups and modifiers are not supported");
    } else {
      part.literals.back() += c;
    }
  }
  return part;
}

bool all_literals(const UrlPattern::Part& part, auto&& allowed) {
  return std::all_of(part.literals.begin(), part.literals.end(),
                     [&](const std::string& l) { return std::all_of(l.begin(), l.end(), allowed); });
}

// Brings the literal text of protocol, hostname and port into the form a parsed URL has.
std::expected<void, std::string> canonicalise(std::string_view text, std::array<UrlPattern::Part, UrlPattern::part_count>& parts) {
  // Just these two parts ignore case; url_parts() lowers the same two, and the path, query and
  // hash are compared as written.
  for (std::size_t i : {protocol, hostname}) {
    for (auto& literal : parts[i].literals) literal = ascii_lower(literal);
  }
  const auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  if (!all_literals(parts[protocol], scheme_char)) return failure(text, "the scheme has a character schemes cannot");
  const auto host_char = [](char c) { return std::string_view("#%/<>?@\\^|").find(c) == std::string_view::npos; };
  if (!all_literals(parts[hostname], host_char)) return failure(text, "the host has a character hosts cannot");
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!all_literals(parts[port], digit)) return failure(text, "a port is digits or \"*\"");

  auto& port_literals = parts[port].literals;
  // Only a port without a wildcard is a whole number that can be normalised. For "https" the text
  // "0443" parses to 443, is rewritten as "443", and is then cleared because it is the default,
  // just as url_parts() clears it.
  if (port_literals.size() == 1 && !port_literals[0].empty()) {
    unsigned value = 0;
    const std::string& digits = port_literals[0];
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
      return failure(text, "the port is out of range");
    }
    port_literals[0] = std::to_string(value);
    const auto& scheme = parts[protocol].literals;
    if (scheme.size() == 1 && default_port(scheme[0]) == port_literals[0]) port_literals[0].clear();
  }
  return {};
}

// The parts of a parsed URL in the order of the pattern's parts, or nothing when the URL is not absolute.
std::optional<std::array<std::string, UrlPattern::part_count>> url_parts(std::string_view url) {
  // GLib takes a C string and would stop at an embedded NUL, so just the front of the URL would be
  // judged.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(url);
  GError* error = nullptr;
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), flags, &error), g_uri_unref);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const auto value = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  std::array<std::string, UrlPattern::part_count> parts;
  parts[protocol] = ascii_lower(value(g_uri_get_scheme(uri.get())));
  parts[username] = value(g_uri_get_user(uri.get()));
  parts[password] = value(g_uri_get_password(uri.get()));
  const std::string host = ascii_lower(value(g_uri_get_host(uri.get())));
  // GLib returns an IPv6 host without its brackets, but patterns keep them, so "::1" becomes
  // "[::1]" again.
  parts[hostname] = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const int number = g_uri_get_port(uri.get());
  parts[port] = number < 0 ? "" : std::to_string(number);
  if (default_port(parts[protocol]) == parts[port]) parts[port].clear();
  parts[pathname] = value(g_uri_get_path(uri.get()));
  if (parts[pathname].empty() && default_port(parts[protocol])) parts[pathname] = "/";
  parts[search] = value(g_uri_get_query(uri.get()));
  parts[hash] = value(g_uri_get_fragment(uri.get()));
  return parts;
}

}  // namespace

bool UrlPattern::Part::matches(std::string_view value) const {
  if (literals.size() == 1) return value == literals.front();
  const std::string& first = literals.front();
  const std::string& last = literals.back();
  // The length test stops the two ends from sharing characters: "ab*ba" must not match "aba",
  // which starts with "ab" and ends with "ba" but is one character too short.
  if (value.size() < first.size() + last.size() || !value.starts_with(first) || !value.ends_with(last)) return false;
  // Between the fixed ends, each middle literal taken at its leftmost place leaves the most room for the rest.
  std::string_view middle = value.substr(first.size(), value.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
    const std::size_t at = middle.find(literals[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + literals[i].size());
  }
  return true;
}

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  // Bytes of 0x80 and above fail whether char is signed or not: they are either negative or
  // greater than 0x7f.
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7f'; });
  if (!printable) return failure(text, "only printable ASCII without spaces is supported");
  auto raw = split(text);
  if (!raw) return std::unexpected(raw.error());
  apply_defaults(*raw);
  UrlPattern pattern;
  for (std::size_t i = 0; i < part_count; ++i) {
    auto part = compile_part(text, *(*raw)[i]);
    if (!part) return std::unexpected(part.error());
    pattern.parts_[i] = std::move(*part);
  }
  // Runs after every part is compiled because it checks literals with their escapes resolved, and
  // the port step also needs the scheme in lower case.
  if (auto canonical = canonicalise(text, pattern.parts_); !canonical) return std::unexpected(canonical.error());
  return pattern;
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parts = url_parts(url);
  if (!parts) return false;
  for (std::size_t i = 0; i < part_count; ++i) {
    if (!parts_[i].matches((*parts)[i])) return false;
  }
  return true;
}

}  // namespace havenor::platform
