// RFC 3339 date-times, as the feed's "pub_date" carries them.
#include "platform/updater/manifest.hpp"

namespace havenor::platform::updater {

namespace {

// Reads the text once from left to right without backing up. at_ never passes the end as long as
// skip() is called only after peek() has matched a character.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  // The '\0' at the end matches none of the characters the parser compares with, so its tests need
  // no separate end check.
  char peek() const { return done() ? '\0' : text_[at_]; }
  void skip() { ++at_; }

  // Exactly `count` digits.
  std::expected<int, std::string> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (done()) return std::unexpected(std::string("premature end of input"));
      char c = text_[at_];
      if (c < '0' || c > '9') return std::unexpected(std::string("input contains invalid characters"));
      value = value * 10 + (c - '0');
      ++at_;
    }
    return value;
  }
  // Consumes one character if it is in one_of; on failure the position stays put.
  std::expected<void, std::string> expect(std::string_view one_of) {
    if (done()) return std::unexpected(std::string("premature end of input"));
    if (one_of.find(text_[at_]) == std::string_view::npos) {
      return std::unexpected(std::string("input contains invalid characters"));
    }
    ++at_;
    return {};
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::unexpected<std::string> out_of_range() { return std::unexpected(std::string("input is out of range")); }

}  // namespace

std::expected<PublicationTime, std::string> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor in(text);
  int fields[6] = {};
  static constexpr int widths[6] = {4, 2, 2, 2, 2, 2};
  // The date and time may be joined by "T", "t" or a space. The last entry is empty because a
  // fraction or an offset follows the seconds.
  static constexpr std::string_view separators[6] = {"-", "-", "Tt ", ":", ":", ""};
  for (int i = 0; i < 6; ++i) {
    auto value = in.digits(widths[i]);
    if (!value) return std::unexpected(value.error());
    fields[i] = *value;
    if (!separators[i].empty()) {
      if (auto ok = in.expect(separators[i]); !ok) return std::unexpected(ok.error());
    }
  }
  nanoseconds fraction{0};
  if (in.peek() == '.') {
    in.skip();
    int count = 0;
    long long scale = 100000000;
    while (in.peek() >= '0' && in.peek() <= '9') {
      // The first digit counts 100000000 ns, so ".5" adds 500000000. After nine digits scale is 0,
      // and further digits are consumed but dropped, not rounded.
      if (scale > 0) fraction += nanoseconds((in.peek() - '0') * scale);
      scale /= 10;
      in.skip();
      ++count;
    }
    if (count == 0) return std::unexpected(in.done() ? std::string("premature end of input")
                                                     : std::string("input contains invalid characters"));
  }
  minutes offset{0};
  if (in.peek() == 'Z' || in.peek() == 'z') {
    in.skip();
  } else if (in.peek() == '+' || in.peek() == '-') {
    int sign = in.peek() == '-' ? -1 : 1;
    in.skip();
    auto oh = in.digits(2);
    if (!oh) return std::unexpected(oh.error());
    if (auto ok = in.expect(":"); !ok) return std::unexpected(ok.error());
    auto om = in.digits(2);
    if (!om) return std::unexpected(om.error());
    if (*oh > 23 || *om > 59) return out_of_range();
    // The sign covers hours and minutes alike: "-05:30" gives -(5 * 60 + 30) = -330 minutes.
    offset = minutes(sign * (*oh * 60 + *om));
  } else {
    return std::unexpected(in.done() ? std::string("premature end of input")
                                     : std::string("input contains invalid characters"));
  }
  if (!in.done()) return std::unexpected(std::string("trailing input"));

  year_month_day date{year(fields[0]), month(unsigned(fields[1])), day(unsigned(fields[2]))};
  // Catches days the month lacks, such as 30 February, as well as month 0 or 13.
  if (!date.ok()) return out_of_range();
  // Second 60 is accepted for leap seconds and rolls over: 23:59:60 becomes 00:00:00 of the next
  // day.
  if (fields[3] > 23 || fields[4] > 59 || fields[5] > 60) return out_of_range();
  auto local = sys_days(date) + hours(fields[3]) + minutes(fields[4]) + seconds(fields[5]);
  // Nanosecond instants span only the years 1677 to 2262; outside them the conversion would overflow.
  auto utc = local - offset;
  constexpr auto earliest = ceil<seconds>(sys_time<nanoseconds>::min());
  // The spare second leaves room for the fraction, which is below one second and is added only
  // after this range check.
  constexpr auto latest = floor<seconds>(sys_time<nanoseconds>::max()) - seconds(1);
  if (utc < earliest || utc > latest) return out_of_range();
  // The instant is in UTC and the offset is kept beside it: "12:00:00.5+02:00" is stored as
  // 10:00:00.5 with 120 minutes.
  return PublicationTime{time_point_cast<nanoseconds>(utc) + fraction, offset};
}

}  // namespace havenor::platform::updater
