/*
 * Converts between UTC instants with nanosecond precision and their text, Unix-second and
 * Julian-day forms. Parsing moves a Cursor over the text, collects raw numbers in Fields, and
 * leaves range checks and the offset to to_instant. Strict RFC 3339 is tried first, then a fixed
 * list of looser layouts; text without an offset is taken as UTC. Unusable input gives nullopt,
 * not an error.
 */
#include "database/timestamp.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace velmora::database {
namespace {

using namespace std::chrono;

// The layouts tried after RFC 3339, in order. "%.f" is an optional fraction of any
// length, "%:z" a numeric offset.
constexpr std::array<std::string_view, 12> kLayouts = {
    "%F %T%.f", "%F %R",      "%F %RZ",      "%F %R%:z", "%F %T%.fZ",   "%F %T%.f%:z",
    "%FT%R",    "%FT%RZ",     "%FT%R%:z",    "%FT%T%.f", "%FT%T%.fZ",   "%FT%T%.f%:z",
};

// Numbers as read, not yet checked for range. An empty offset_seconds leaves the time as written,
// the same result as an offset of 0.
struct Fields {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long nanos = 0;
  std::optional<int> offset_seconds;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  // Moves only on a match, so callers can try alternatives one after another.
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // Exactly `width` decimal digits.
  bool digits(std::size_t width, unsigned& out) {
    // On failure neither the position nor `out` changes.
    if (pos_ + width > text_.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += width;
    out = v;
    return true;
  }
  // "." and one or more digits; the first nine give the nanoseconds.
  bool fraction(long long& nanos) {
    if (!peek('.')) return false;
    std::size_t p = pos_ + 1;
    long long v = 0;
    int used = 0;
    while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
      // Digits after the ninth are consumed but dropped, so the value is truncated, not rounded.
      if (used < 9) {
        v = v * 10 + (text_[p] - '0');
        ++used;
      }
      ++p;
    }
    if (p == pos_ + 1) return false;
    // Scales short fractions up to nanoseconds: ".5" is read as 5 and becomes 500000000.
    while (used < 9) {
      v *= 10;
      ++used;
    }
    pos_ = p;
    nanos = v;
    return true;
  }
  // "+HH:MM", "-HH:MM" (the colon may be left out).
  bool offset(int& seconds) {
    int sign = 0;
    if (literal('+')) sign = 1;
    else if (literal('-')) sign = -1;
    else return false;
    unsigned h = 0, m = 0;
    if (!digits(2, h)) return false;
    literal(':');
    if (!digits(2, m)) return false;
    if (h > 23 || m > 59) return false;
    // Example: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    seconds = sign * static_cast<int>(h * 3600 + m * 60);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool read_date(Cursor& c, Fields& f) {
  unsigned y = 0;
  if (!c.digits(4, y) || !c.literal('-') || !c.digits(2, f.month) || !c.literal('-') || !c.digits(2, f.day)) {
    return false;
  }
  f.year = static_cast<int>(y);
  return true;
}

bool read_hm(Cursor& c, Fields& f) { return c.digits(2, f.hour) && c.literal(':') && c.digits(2, f.minute); }

// Rejects impossible dates such as 30 February. Second 60 is let through for leap seconds and
// rolls over: 23:59:60 becomes 00:00:00 of the next day. The year limits leave room at both ends
// of the 64-bit range, so applying an offset of up to 23:59 cannot overflow.
std::optional<DateTimeUtc> to_instant(const Fields& f) {
  year_month_day ymd{year{f.year}, month{f.month}, day{f.day}};
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // Nanoseconds in 64 bits reach from 1677 to 2262.
  if (f.year < 1678 || f.year > 2261) return std::nullopt;
  DateTimeUtc t = sys_days(ymd) + hours(f.hour) + minutes(f.minute) + seconds(f.second) + nanoseconds(f.nanos);
  // Local time minus offset is UTC: 10:00:00 with +02:00 becomes 08:00:00.
  if (f.offset_seconds) t -= seconds(*f.offset_seconds);
  return t;
}

// Needs seconds and either Z or a numeric offset; "2024-05-01 10:00" fails here and is left to the
// layouts.
std::optional<DateTimeUtc> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (!read_date(c, f)) return std::nullopt;
  if (!c.literal('T') && !c.literal('t') && !c.literal(' ')) return std::nullopt;
  if (!read_hm(c, f) || !c.literal(':') || !c.digits(2, f.second)) return std::nullopt;
  // The result is ignored because the fraction is optional. A dot without digits stays unread and
  // fails the next check.
  c.fraction(f.nanos);
  if (c.literal('Z') || c.literal('z')) {
    f.offset_seconds = 0;
  } else {
    int off = 0;
    if (!c.offset(off)) return std::nullopt;
    f.offset_seconds = off;
  }
  if (!c.done()) return std::nullopt;
  return to_instant(f);
}

// Reads `text` by one layout. `with_offset`: the layout's "%:z" must be read (layouts
// without it cannot succeed this way).
std::optional<DateTimeUtc> parse_layout(std::string_view layout, std::string_view text, bool with_offset) {
  if (with_offset && layout.find("%:z") == std::string_view::npos) return std::nullopt;
  Cursor c(text);
  Fields f;
  // Walks layout and text together: other characters must match exactly, and `i` advances by the
  // length of each specifier, two for "%F" and three for "%.f".
  for (std::size_t i = 0; i < layout.size();) {
    if (layout[i] != '%') {
      if (!c.literal(layout[i])) return std::nullopt;
      ++i;
      continue;
    }
    std::string_view spec = layout.substr(i + 1);
    if (spec.starts_with("F")) {
      if (!read_date(c, f)) return std::nullopt;
      i += 2;
    } else if (spec.starts_with("T")) {
      if (!read_hm(c, f) || !c.literal(':') || !c.digits(2, f.second)) return std::nullopt;
      i += 2;
    } else if (spec.starts_with("R")) {
      if (!read_hm(c, f)) return std::nullopt;
      i += 2;
    } else if (spec.starts_with(".f")) {
      c.fraction(f.nanos);  // optional
      i += 3;
    } else if (spec.starts_with(":z")) {
      int off = 0;
      if (!c.offset(off)) return std::nullopt;
      if (with_offset) f.offset_seconds = off;
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  // Text left over after the layout is a failure, so a short layout cannot accept the front of a
  // longer text.
  if (!c.done()) return std::nullopt;
  return to_instant(f);
}

// Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 500000000 gives ".500", 120000
// gives ".000120" and 1500 gives ".000001500".
std::string fraction_text(long long nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string format_with(DateTimeUtc t, char separator, std::string_view suffix) {
  // Floor, not truncation, keeps the time of day non-negative before 1970: one nanosecond before
  // the epoch prints as 1969-12-31 with 23:59:59.999999999.
  auto day_point = floor<days>(t);
  year_month_day ymd(day_point);
  hh_mm_ss<nanoseconds> hms(t - day_point);
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     fraction_text(hms.subseconds().count()), suffix);
}

}  // namespace

DateTimeUtc now_utc(const core::Clock& clock) {
  return time_point_cast<nanoseconds>(clock.now());
}

DateTimeUtc now_utc() { return now_utc(*core::system_clock()); }

// For years 1678 to 2261, parse_timestamp_text reads both forms back to the same instant: this one
// as RFC 3339, the plain one through the first layout.
std::string format_offset_form(DateTimeUtc t) { return format_with(t, 'T', "+00:00"); }
std::string format_plain_form(DateTimeUtc t) { return format_with(t, ' ', ""); }

std::optional<DateTimeUtc> parse_timestamp_text(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return t;
  for (auto layout : kLayouts) {
    // Layouts with "%:z" can succeed only here, with the offset applied; the second call makes the
    // same checks on them, so it adds results only for layouts without one. Example: "2024-05-01
    // 10:00" fails the first layout for lack of seconds, then matches "%F %R" as 10:00:00 UTC.
    if (auto t = parse_layout(layout, text, true)) return t;
    if (auto t = parse_layout(layout, text, false)) return t;
  }
  return std::nullopt;
}

std::optional<DateTimeUtc> timestamp_from_unix_seconds(std::int64_t secs) {
  // The same span as the text forms: 1678-01-01 up to the end of 2261.
  constexpr std::int64_t kFirst = -9'214'560'000;  // 1678-01-01 00:00:00
  constexpr std::int64_t kLast = 9'214'646'399;    // 2261-12-31 23:59:59
  // Checked before the conversion, because scaling larger values to nanoseconds would overflow 64
  // bits.
  if (secs < kFirst || secs > kLast) return std::nullopt;
  return DateTimeUtc(seconds(secs));
}

// Day 2440587.5 is 1970-01-01 00:00 UTC, so 2440588.0 gives 0.5 * 86400 = 43200 seconds, noon that
// day. NaN, infinities and anything beyond 9.0e9 seconds (about 285 years) from 1970 are refused,
// which keeps the nanoseconds within 64 bits.
std::optional<DateTimeUtc> timestamp_from_julian_day(double day) {
  double secs = (day - 2440587.5) * 86400.0;
  if (!std::isfinite(secs) || std::fabs(secs) > 9.0e9) return std::nullopt;
  // Floor keeps the fraction non-negative: -0.25 splits into -1 second plus 750000000 nanoseconds.
  // A fraction that rounds up to a full second simply carries in the sum.
  double whole = std::floor(secs);
  auto nanos = static_cast<long long>(std::llround((secs - whole) * 1e9));
  return DateTimeUtc(seconds(static_cast<long long>(whole)) + nanoseconds(nanos));
}

}  // namespace velmora::database
