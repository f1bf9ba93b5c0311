/*
 * Parses, prints and orders semantic versions. Parsing cuts the text at "+" and then at "-",
 * splits each piece at its dots and checks every part, stopping at the first error. Comparison
 * works on the stored parts: numbers first, then pre-release, then build metadata, so two versions
 * that differ only in build metadata still have a fixed order. The functions share no mutable
 * state.
 */
#include "platform/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace havenor::platform::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Empty text is not a number here, although all_of alone would say yes.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, const char* what) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  if (!all_digits(text)) {
    return std::unexpected("unexpected character in " + std::string(what) + " version number");
  }
  if (text.size() > 1 && text[0] == '0') {
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  // Only digits are left at this point, so a failure means overflow: 18446744073709551616 is one
  // past the largest value and is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
  }
  return value;
}

// Gives one part more than there are separators, keeping empty ones: "a..b" gives "a", "" and "b",
// and empty text gives one empty part. Callers rely on this to notice missing pieces. The views
// point into text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Identifiers of a pre-release (numeric ones without leading zeros) or of build metadata.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool pre) {
  const char* what = pre ? "pre-release" : "build metadata";
  std::vector<std::string> ids;
  for (auto id : split(text, '.')) {
    if (id.empty()) return std::unexpected("empty identifier segment in " + std::string(what));
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return std::unexpected("unexpected character in " + std::string(what) + " identifier");
    }
    // Build metadata may keep leading zeros, so "1.0.0+01" parses while "1.0.0-01" does not.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected(std::string("invalid leading zero in pre-release identifier"));
    }
    ids.emplace_back(id);
  }
  return ids;
}

// Numeric identifiers by value (then by length, so "01" and "1" stay apart), below alphanumeric ones, which
// compare by bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    auto strip = [](std::string_view s) {
      auto nz = s.find_first_not_of('0');
      return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
    };
    auto sa = strip(a), sb = strip(b);
    // Without leading zeros the longer number is the larger, so "2" sorts below "10" by length
    // alone. Nothing is converted to an integer, so identifiers of any length compare without
    // overflow.
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
    // Separates equal values written differently: "1" sorts below "01". Without it the order would
    // call two unequal versions equal.
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_runs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one run is the start of the other, the shorter is lower: "alpha" comes before "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    // An empty out marks the first identifier, which works because parsed identifiers are never
    // empty.
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  Version v;
  std::string_view core = text;
  std::string_view build, pre;
  bool has_build = false, has_pre = false;
  // "+" is looked for first because build metadata may contain "-": in "1.0.0+a-b" the dash
  // belongs to the build part, not to a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first dash separates, so "1.0.0-x-y" has the pre-release "x-y".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3) {
    if (numbers.size() < 3) return std::unexpected(std::string("unexpected end of input while parsing version"));
    return std::unexpected(std::string("unexpected character '.' after patch version number"));
  }
  static constexpr const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(numbers[i], names[i]);
    if (!n) {
      if (numbers[i].empty()) return std::unexpected("unexpected end of input while parsing " + std::string(names[i]) +
                                                     " version number");
      return std::unexpected(n.error());
    }
    *fields[i] = *n;
  }
  // The flag, not the text, decides: "1.0.0-" has an empty pre-release and must fail in
  // parse_identifiers instead of passing as "1.0.0".
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

// For a version from parse_version this gives back the parsed text, since leading zeros in numbers
// were refused and identifiers are kept as written.
std::string to_string(const Version& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  if (!v.pre.empty()) out += '-' + join(v.pre);
  if (!v.build.empty()) out += '+' + join(v.build);
  return out;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Handled before compare_runs, which would rank the empty run lowest and put "1.0.0" below
  // "1.0.0-rc".
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_runs(a.pre, b.pre); c != 0) return c;
  // Here an empty run does rank lowest, so "1.0.0" comes before "1.0.0+1".
  return compare_runs(a.build, b.build);
}

}  // namespace havenor::platform::updater
