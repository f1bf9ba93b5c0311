#include "updates/check.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace havenor {

namespace {

// A version split for ordering; identifiers are kept as text and compared by the precedence rules.
struct OrderedVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
  std::vector<std::string_view> build;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> core_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::vector<std::string_view>> identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (!identifier_chars(part)) return std::nullopt;
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.push_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Strict Semantic Versioning 2.0.0 text.
std::optional<OrderedVersion> parse_ordered(std::string_view text) {
  OrderedVersion v;
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = core_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return v;
}

int sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers compare by value (any length), are lower than alphanumeric ones; the rest by bytes.
int compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return sign(a.size(), b.size());
    return sign(a.compare(b), 0);
  }
  if (an != bn) return an ? -1 : 1;
  return sign(a.compare(b), 0);
}

int compare_runs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = compare_identifier(a[i], b[i])) return c;
  }
  return sign(a.size(), b.size());
}

int compare(const OrderedVersion& a, const OrderedVersion& b) {
  if (int c = sign(a.major, b.major)) return c;
  if (int c = sign(a.minor, b.minor)) return c;
  if (int c = sign(a.patch, b.patch)) return c;
  // A pre-release ranks below the plain version; build metadata ranks above none.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_runs(a.pre, b.pre)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_runs(a.build, b.build);
}

}  // namespace

std::string update_headline(std::string_view offered, std::string_view running) {
  auto next = parse_ordered(offered);
  auto current = parse_ordered(running);
  std::string out;
  if (next && current && compare(*next, *current) < 0) {
    out.append("Havenor needs to return to version ").append(offered).append(" (rolling back from ");
    out.append(running).append(").");
  } else {
    out.append("Havenor ").append(offered).append(" is available (you have ").append(running).append(").");
  }
  return out;
}

std::string notes_paragraph(const std::optional<std::string>& notes) {
  return notes ? *notes + "\n\n" : std::string();
}

std::string update_dialog_message(std::string_view headline, std::string_view notes) {
  std::string out(headline);
  out.append("\n\n").append(notes).append("Download and install now? Havenor will restart to finish.");
  return out;
}

platform::MessageDialog update_available_dialog(std::string message) {
  platform::MessageDialog dialog;
  dialog.title = "Update available";
  dialog.message = std::move(message);
  dialog.kind = platform::MessageKind::info;
  dialog.ok_label = "Install";
  dialog.cancel_label = "Not now";
  return dialog;
}

bool install_answer_confirms(platform::DialogAnswer answer, const platform::MessageDialog& dialog) {
  using Kind = platform::DialogAnswer::Kind;
  // With custom labels the standard answers stand for their buttons' labels.
  if (answer.kind == Kind::ok && dialog.ok_label) answer = {Kind::custom, *dialog.ok_label};
  if (answer.kind == Kind::cancel && dialog.cancel_label) answer = {Kind::custom, *dialog.cancel_label};
  if (answer.kind == Kind::ok || answer.kind == Kind::yes) return true;
  return answer.kind == Kind::custom && answer.label == "Install";
}

}  // namespace havenor
