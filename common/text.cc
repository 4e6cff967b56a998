// Text, number, date and checksum routines. Case conversion touches ASCII
// letters only, so OEM code page letters pass through unchanged.
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/platform/platform.h"

namespace kv {

std::string Cut255(std::string s) {
  // The size test matters: resize alone would lengthen a shorter text with NUL bytes.
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

uint32_t PackDateTime(const DateTime& dt) {
  // Years before 1980 become 1980. The 7-bit mask below holds offsets up to 127, so 2107 is the
  // last year that survives and 2108 wraps to 1980.
  uint32_t year = dt.year >= 1980 ? dt.year - 1980u : 0u;
  return ((year & 0x7F) << 25) | ((dt.month & 0x0Fu) << 21) | ((dt.day & 0x1Fu) << 16) |
         ((dt.hour & 0x1Fu) << 11) | ((dt.minute & 0x3Fu) << 5) | ((dt.second / 2u) & 0x1Fu);
}

DateTime UnpackDateTime(uint32_t p) {
  DateTime dt;
  dt.year = static_cast<uint16_t>(((p >> 25) & 0x7F) + 1980);
  dt.month = static_cast<uint16_t>((p >> 21) & 0x0F);
  dt.day = static_cast<uint16_t>((p >> 16) & 0x1F);
  dt.hour = static_cast<uint16_t>((p >> 11) & 0x1F);
  dt.minute = static_cast<uint16_t>((p >> 5) & 0x3F);
  dt.second = static_cast<uint16_t>((p & 0x1F) * 2);
  return dt;
}

namespace {

// The remainder comes first because PadLeft cuts from the right: 123 gives "23" here, where
// PadLeft alone would give "12".
std::string TwoDigits(unsigned v) { return PadLeft(std::to_string(v % 100), '0', 2); }

// Writes `with` over `out` at the first `token` of `upper`.
void ReplaceToken(std::string* out, const std::string& upper, const std::string& token,
                  const std::string& with) {
  // The search runs on the untouched uppercase template, not on `out`, so digits or month letters
  // already written are not mistaken for tokens. Both strings have the same length, so `at` fits
  // either.
  size_t at = upper.find(token);
  if (at == std::string::npos) return;
  for (size_t i = 0; i < with.size() && at + i < out->size(); ++i) (*out)[at + i] = with[i];
}

}  // namespace

std::string FormatDateTime(const std::string& tmpl, const DateTime& dt) {
  std::string out = tmpl;
  std::string upper = UpperText(tmpl);
  std::string year = PadLeft(std::to_string(dt.year % 10000), '0', 4);
  // The search for "YY" also finds the start of "YYYY", so the length of `year` decides how much
  // is written over: "1999" for the long token, "99" for the short one.
  if (upper.find("YYYY") == std::string::npos) year = year.substr(2);
  ReplaceToken(&out, upper, "DD", TwoDigits(dt.day));
  ReplaceToken(&out, upper, "YY", year);
  ReplaceToken(&out, upper, "MM", TwoDigits(dt.month));
  ReplaceToken(&out, upper, "HH", TwoDigits(dt.hour));
  ReplaceToken(&out, upper, "SS", TwoDigits(dt.second));
  ReplaceToken(&out, upper, "II", TwoDigits(dt.minute));
  ReplaceToken(&out, upper, "NNN", MonthAbbrev(dt.month));
  return out;
}

std::string FormatDosDateTime(const std::string& tmpl, uint32_t packed) {
  return FormatDateTime(tmpl, UnpackDateTime(packed));
}

DateTime NowDateTime(uint16_t* weekday) {
  // The clock is read once, so the weekday and the date belong to the same moment.
  platform::LocalClock c = platform::ReadLocalClock();
  if (weekday != nullptr) *weekday = c.weekday;
  return DateTime{c.year, c.month, c.day, c.hour, c.minute, c.second};
}

uint32_t NowPacked() { return PackDateTime(NowDateTime()); }

std::string DosDateText(uint32_t packed) {
  DateTime dt = UnpackDateTime(packed);
  return TwoDigits(dt.month) + "-" + TwoDigits(dt.day) + "-" + TwoDigits(dt.year % 100);
}

std::string DosTimeText(uint32_t packed) {
  DateTime dt = UnpackDateTime(packed);
  return TwoDigits(dt.hour) + ":" + TwoDigits(dt.minute) + ":" + TwoDigits(dt.second);
}

std::string DayName(int d) {
  static const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  return d >= 0 && d <= 6 ? kNames[d] : "?????";
}

std::string DayAbbrev(int d) { return DayName(d).substr(0, 3); }

std::string MonthAbbrev(int m) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return m >= 1 && m <= 12 ? kNames[m - 1] : "???";
}

std::string NumText(int32_t n) { return std::to_string(n); }

// Leaves *value alone on failure, so callers can preset a default as TextToNum does. Blanks are
// trimmed only at the ends: "- 5", a lone sign and an empty text are all refused.
bool ParseInt32(const std::string& text, int32_t* value) {
  std::string s = StripBoth(text, ' ');
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return false;
  int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
    // Checking after each digit keeps `n` far from 64-bit overflow however long the text is. The
    // limit is one above the positive maximum so that "-2147483648" gets through; the check after
    // the loop refuses the same digits without a minus.
    if (n > 2147483648LL) return false;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

int32_t TextToNum(const std::string& s) {
  int32_t v = 0;
  return ParseInt32(s, &v) ? v : 0;
}

std::string HexByte(uint8_t v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

std::string HexWord(uint16_t v) {
  return HexByte(static_cast<uint8_t>(v >> 8)) + HexByte(v & 0xFF);
}

std::string HexLong(uint32_t v) {
  return HexWord(static_cast<uint16_t>(v >> 16)) + HexWord(v & 0xFFFF);
}

std::string PadLeft(const std::string& s, char fill, size_t width) {
  // Text that is too long keeps its left part, so "12345" at width 2 gives "12".
  if (s.size() >= width) return s.substr(0, width);
  return std::string(width - s.size(), fill) + s;
}

std::string PadRight(const std::string& s, char fill, size_t width) {
  std::string r = s.substr(0, std::min(s.size(), width));
  r.append(width - r.size(), fill);
  return r;
}

std::string StripLeading(const std::string& s, char c) {
  size_t b = s.find_first_not_of(c);
  return b == std::string::npos ? "" : s.substr(b);
}

std::string StripTrailing(const std::string& s, char c) {
  size_t e = s.find_last_not_of(c);
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

std::string StripBoth(const std::string& s, char c) { return StripTrailing(StripLeading(s, c), c); }

// Plain range tests keep the result independent of the locale; toupper could change bytes above
// 127.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string UpperText(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = UpperChar(c);
  return r;
}

std::string LowerText(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = LowerChar(c);
  return r;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

size_t LastPos(char c, const std::string& s) {
  size_t p = s.rfind(c);
  return p == std::string::npos ? 0 : p + 1;
}

std::string AddBackslash(const std::string& path) {
  // An empty path stays empty, since adding "/" would turn "no directory" into the root.
  if (path.empty() || path.back() == '/' || path.back() == '\\') return path;
  return path + "/";
}

namespace {

bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == ';'; }

}  // namespace

int WordCount(const std::string& s) {
  int n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A word is counted at its first character, so runs of separators add nothing: "a;;b" has two
    // words.
    if (!IsWordSeparator(s[i]) && (i == 0 || IsWordSeparator(s[i - 1]))) ++n;
  }
  return n;
}

std::string ExtractWord(const std::string& s, int n) {
  int k = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Skips everything but word starts, by the same test as WordCount, so both agree on the
    // numbering.
    if (IsWordSeparator(s[i]) || (i > 0 && !IsWordSeparator(s[i - 1]))) continue;
    if (++k != n) continue;
    size_t e = i;
    while (e < s.size() && !IsWordSeparator(s[e])) ++e;
    std::string word = s.substr(i, e - i);
    return i > 0 && s[i - 1] == ';' ? ";" + word : word;
  }
  return "";
}

// One pass with three flags: `outside` means not within quotes, `at_start` that the next character
// opens a field, and `after_comma` that a field is still owed since the last comma or the start of
// the text. Each start takes one byte, so positions must lie within 1 to 255.
std::string FieldStarts(const std::string& s, size_t max_length) {
  std::string starts;
  bool outside = true, at_start = true, after_comma = true;
  auto record = [&](size_t pos) { starts += static_cast<char>(pos & 0xFF); };
  for (size_t i = 0; i < s.size(); ++i) {
    size_t pos = i + 1;
    char c = s[i];
    if (c == '"') {
      if (outside && at_start) record(pos);
      if (outside) at_start = after_comma = false;
      outside = !outside;
    } else if (c == ' ') {
      // A blank ends a field but leaves `after_comma` alone, so "a, b" has two fields and no empty
      // one between them.
      if (outside) at_start = true;
    } else if (c == ',') {
      if (outside) {
        at_start = true;
        // A second comma with nothing before it marks an empty field at its own position: "a,,b"
        // gives starts 1, 3 and 4, and FieldAt stops at once on the comma at 3.
        if (after_comma) record(pos);
        after_comma = true;
      }
    } else if (outside) {
      if (at_start) record(pos);
      at_start = after_comma = false;
    }
  }
  // A trailing comma or an empty text still owes a field, placed just past the end: "a," gives
  // starts 1 and 3.
  if (after_comma) record(s.size() + 1);
  if (starts.size() > max_length) starts.resize(max_length);
  return starts;
}

int FieldCount(const std::string& starts) { return static_cast<int>(starts.size()); }

std::string FieldAt(const std::string& s, const std::string& starts, int k) {
  if (k < 1 || k > FieldCount(starts)) return "";
  // The cast keeps starts above 127 from turning negative where char is signed; the subtraction
  // makes the position 0-based.
  size_t i = static_cast<unsigned char>(starts[k - 1]) - 1;
  std::string r;
  bool outside = true;
  for (; i < s.size(); ++i) {
    char c = s[i];
    // Blanks and commas end the field only outside quotes; the quotes themselves stay in the
    // result.
    if (outside && (c == ' ' || c == ',')) break;
    if (c == '"') outside = !outside;
    r += c;
  }
  return r;
}

std::string BalanceQuotes(const std::string& s) {
  // A lone quote is both first and last character, so the tests below would see it as balanced.
  if (s == "\"") return "\"\"";
  bool starts = !s.empty() && s.front() == '"';
  bool ends = !s.empty() && s.back() == '"';
  if (starts && !ends) return Cut255(s + "\"");
  if (ends && s.size() >= 2 && !starts) return Cut255("\"" + s);
  return s;
}

std::string Unquote(const std::string& s) {
  std::string r = s;
  if (!r.empty() && r.back() == '"') r.pop_back();
  // Emptiness is tested again because a lone quote has already been removed from the back.
  if (!r.empty() && r.front() == '"') r.erase(0, 1);
  return r;
}

std::string NormalizeFields(const std::string& s, const std::string& starts) {
  std::string r;
  for (int k = 1; k <= FieldCount(starts); ++k) {
    if (k > 1) r += ' ';
    r += BalanceQuotes(FieldAt(s, starts, k));
  }
  return Cut255(r);
}

int32_t DateToJulian(const DateTime& dt) {
  int32_t year = dt.year, month = dt.month;
  // Counts years from March, so a leap day falls at the end of the year and month lengths follow
  // one formula. January 1970 becomes month 10 of 1969.
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  month -= 3;
  int32_t c = year / 100, y = year % 100;
  // The terms are the days in whole centuries, in the remaining years and in the months since
  // March, then the day and a fixed offset. For 1970-01-01: 693960 + 25202 + 306 + 1 + 1721119 =
  // 2440588.
  return (146097 * c) / 4 + (1461 * y) / 4 + (153 * month + 2) / 5 + dt.day + 1721119;
}

// Undoes DateToJulian step by step, peeling off centuries, years and months; the time fields stay
// 0. For 2440588 it finds century 19, year 69, month 10 and day 1.
DateTime JulianToDate(int32_t julian) {
  int32_t j = julian - 1721119;
  int32_t c = (4 * j - 1) / 146097;
  j = 4 * j - 1 - 146097 * c;
  int32_t d = j / 4;
  int32_t y = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * y;
  d = (d + 4) / 4;
  int32_t m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  y = 100 * c + y;
  // Months 0 to 9 are March to December; 10 and 11 are January and February of the next calendar
  // year.
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  DateTime dt;
  dt.year = static_cast<uint16_t>(y);
  dt.month = static_cast<uint16_t>(m);
  dt.day = static_cast<uint16_t>(d);
  return dt;
}

DateTime UnixToDateTime(int64_t t) {
  int64_t days = t / 86400, rest = t % 86400;
  // Division truncates toward zero, so times before 1970 need a borrowed day: -1 becomes day -1
  // with 86399 seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  DateTime dt = JulianToDate(static_cast<int32_t>(days + 2440588));
  dt.hour = static_cast<uint16_t>(rest / 3600);
  dt.minute = static_cast<uint16_t>(rest % 3600 / 60);
  dt.second = static_cast<uint16_t>(rest % 60);
  return dt;
}

int64_t DateTimeToUnix(const DateTime& dt) {
  // Widening before the multiplication keeps the seconds from overflowing 32 bits; 2440588 is the
  // Julian day of 1970-01-01.
  const int64_t days = int64_t{DateToJulian(dt)} - 2440588;
  return days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second;
}

int64_t DosToUnix(uint32_t packed) { return DateTimeToUnix(UnpackDateTime(packed)); }

// Handles one byte and neither presets nor inverts the CRC: for the standard CRC-32 the caller
// starts with 0xFFFFFFFF and inverts the final value. The table is built once, on the first call.
uint32_t Crc32Update(uint8_t byte, uint32_t crc) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

void SkipByteOrderMark(std::string* first_line) {
  // A line shorter than three bytes compares unequal and stays as it is.
  if (first_line->compare(0, 3, "\xEF\xBB\xBF") == 0) first_line->erase(0, 3);
}

}  // namespace kv
