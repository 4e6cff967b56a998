// Time zone rules from a POSIX TZ text (or the older ten-field form), and
// the local-seconds arithmetic the other modules compare times with. When TZ
// is unset, empty, not such a rule (an Olson name, ":name", "UTC") or one
// the system reads otherwise, the zone comes from the operating system,
// which then answers for the offset at the instant concerned, so every zone
// it knows is right all year and agrees with the local clock.
// Seconds are 64-bit and leap years Gregorian, so dates run to 2107.
#include "common/timezone.h"

#include <cctype>

#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {
namespace {

struct ZoneState {
  std::string text = "PST8PDT";
  std::string standard_name = "PST";
  std::string daylight_name = "PDT";
  int32_t standard_offset = 28800;
  int32_t daylight_offset = 25200;
  bool rule_present = true;
  int64_t start = 0;
  int64_t end = 0;
  bool valid = false;
  bool from_system = false;  // offsets come from the operating system
};

ZoneState g_zone;
std::string g_environment_zone;
bool g_environment_zone_read = false;
int g_year_for_test = 0;

constexpr int kMonthStart[2][13] = {{0, 1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
                                    {0, 1, 32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336}};
constexpr int kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int CurrentYear() {
  return g_year_for_test != 0 ? g_year_for_test : platform::ReadLocalClock().year;
}

DateTime DateOf(int year, int month, int day) {
  DateTime dt;
  dt.year = static_cast<uint16_t>(year);
  dt.month = static_cast<uint16_t>(month);
  dt.day = static_cast<uint16_t>(day);
  return dt;
}

int64_t SecondsOf(int year, int month, int day, int hour, int minute, int second) {
  return DateTimeToUnix(DateOf(year, month, day)) + hour * 3600 + minute * 60 + second;
}

// Weekday 1 = Sunday ... 7 = Saturday. The Julian day number of a Sunday
// is one less than a multiple of seven.
int WeekdayOfDate(int year, int month, int day) {
  return (DateToJulian(DateOf(year, month, day)) + 1) % 7 + 1;
}

// Month and day of day-of-year `doy` (from 1) of `year`.
void DayOfYearToDate(int year, int doy, int* month, int* day) {
  int m = 12;
  while (m > 1 && kMonthStart[IsLeap(year)][m] > doy) --m;
  *month = m;
  *day = doy - kMonthStart[IsLeap(year)][m] + 1;
}

void LoadDefaults(ZoneState* z) {
  *z = ZoneState{};
  z->start = LocalSecondsOf(4, NthWeekday(4, 1, 0), 2, 0, 0);
  z->end = LocalSecondsOf(10, NthWeekday(10, 1, 0), 2, 0, 0);
}

bool IsStopChar(char c) {
  return c == '\0' || c == '+' || c == ',' || c == '-' || c == ':' || c == ';' ||
         std::isdigit(static_cast<unsigned char>(c));
}

// A reader over the TZ text.
struct Cursor {
  const std::string& s;
  size_t i = 0;
  bool AtEnd() const { return i >= s.size(); }
  char Peek() const { return AtEnd() ? '\0' : s[i]; }
};

std::string ReadName(Cursor* c) {
  size_t from = c->i;
  while (!c->AtEnd() && !IsStopChar(c->Peek())) ++c->i;
  return c->s.substr(from, c->i - from);
}

// Up to three numbers separated by ":" (h[:m[:s]]), as seconds.
bool ReadClock(Cursor* c, int32_t* seconds) {
  int32_t parts[3] = {0, 0, 0};
  int n = 0;
  for (;;) {
    if (!std::isdigit(static_cast<unsigned char>(c->Peek()))) return false;
    int32_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(c->Peek()))) {
      v = v * 10 + (c->Peek() - '0');
      if (v > 100000) return false;
      ++c->i;
    }
    parts[n++] = v;
    if (c->Peek() != ':' || n == 3) break;
    ++c->i;  // a ":" must be followed by a number
  }
  *seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return true;
}

bool ReadOffset(Cursor* c, int32_t* offset) {
  int sign = 1;
  if (c->Peek() == '+' || c->Peek() == '-') sign = c->s[c->i++] == '-' ? -1 : 1;
  int32_t v;
  if (!ReadClock(c, &v)) return false;
  *offset = sign * v;
  return true;
}

int32_t ReadNumber(Cursor* c, bool* ok) {
  if (!std::isdigit(static_cast<unsigned char>(c->Peek()))) {
    *ok = false;
    return 0;
  }
  int32_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(c->Peek()))) {
    v = v * 10 + (c->Peek() - '0');
    if (v > 100000) *ok = false;
    ++c->i;
  }
  return v;
}

bool Expect(Cursor* c, char ch) {
  if (c->Peek() != ch) return false;
  ++c->i;
  return true;
}

enum class DateResult { kOk, kBad, kBadLetter };

// One date of the rule and its optional "/time", as local seconds.
DateResult ReadRuleDate(Cursor* c, int year, int64_t* seconds) {
  bool ok = true;
  int month = 0, day = 0;
  char letter = UpperChar(c->Peek());
  if (letter == 'J') {
    ++c->i;
    int n = ReadNumber(c, &ok);
    if (!ok || n < 1 || n > 365) return DateResult::kBad;
    DayOfYearToDate(1971, n, &month, &day);  // 29 February never counted
  } else if (std::isdigit(static_cast<unsigned char>(letter))) {
    int n = ReadNumber(c, &ok);
    if (!ok || n > 365 || (!IsLeap(year) && n > 364)) return DateResult::kBad;
    DayOfYearToDate(year, n + 1, &month, &day);
  } else if (letter == 'M') {
    ++c->i;
    month = ReadNumber(c, &ok);
    if (!ok || !Expect(c, '.')) return DateResult::kBad;
    int week = ReadNumber(c, &ok);
    if (!ok || !Expect(c, '.')) return DateResult::kBad;
    int weekday = ReadNumber(c, &ok);
    if (!ok || month < 1 || month > 12 || week < 1 || week > 5 || weekday > 6)
      return DateResult::kBad;
    day = NthWeekday(month, week, weekday);
  } else if (letter == 'W') {
    ++c->i;
    int week = ReadNumber(c, &ok);
    if (!ok || !Expect(c, '.')) return DateResult::kBad;
    int weekday = ReadNumber(c, &ok);
    if (!ok || weekday > 6) return DateResult::kBad;
    int doy = WeekdayInYearWeek(week, weekday);
    if (doy < 1 || doy > (IsLeap(year) ? 366 : 365)) return DateResult::kBad;
    DayOfYearToDate(year, doy, &month, &day);
  } else {
    return DateResult::kBadLetter;
  }
  int32_t at = 7200;
  if (c->Peek() == '/') {
    ++c->i;
    if (!ReadClock(c, &at)) return DateResult::kBad;
  }
  *seconds = SecondsOf(year, month, day, 0, 0, 0) + at;
  return DateResult::kOk;
}

std::string ClockText(int32_t seconds) {
  return std::to_string(seconds / 3600) + ":" + std::to_string(seconds % 3600 / 60) + ":" +
         std::to_string(seconds % 60);
}

// Rewrites the ten-field form into the POSIX form; false when `text` is
// not in that form.
bool RewriteTenFields(const std::string& text, std::string* posix) {
  std::string starts = FieldStarts(text);
  if (FieldCount(starts) != 10) return false;
  std::string head = FieldAt(text, starts, 1);
  Cursor c{head};
  std::string name = ReadName(&c);
  int32_t offset;
  if (name.empty() || !ReadOffset(&c, &offset) || ReadName(&c).empty() || !c.AtEnd()) return false;
  int32_t f[11];
  for (int k = 2; k <= 10; ++k) {
    if (!ParseInt32(FieldAt(text, starts, k), &f[k])) return false;
  }
  if (f[5] < 0 || f[9] < 0) return false;
  int32_t daylight = offset - f[10];
  std::string r =
      head + (daylight < 0 ? "-" : "+") + ClockText(daylight < 0 ? -daylight : daylight);
  auto week = [](int32_t w) { return std::to_string(w == -1 ? 5 : w); };
  r += ",M" + std::to_string(f[2]) + "." + week(f[3]) + "." + std::to_string(f[4]) + "/" +
       ClockText(f[5]);
  r += ",M" + std::to_string(f[6]) + "." + week(f[7]) + "." + std::to_string(f[8]) + "/" +
       ClockText(f[9]);
  *posix = r;
  return true;
}

std::string OffsetText(int32_t west) {
  std::string sign = west < 0 ? "-" : "";
  int32_t v = west < 0 ? -west : west;
  std::string s = sign + std::to_string(v / 3600);
  if (v % 3600 != 0) s += ":" + PadLeft(std::to_string(v % 3600 / 60), '0', 2);
  if (v % 60 != 0) s += ":" + PadLeft(std::to_string(v % 60), '0', 2);
  return s;
}

// The UTC second in (lo, hi] at which the system's daylight flag changes.
int64_t FindTransition(int64_t lo, int64_t hi) {
  int32_t off;
  std::string name;
  bool lo_dst;
  platform::ZoneAt(lo, &off, &name, &lo_dst);
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    bool dst;
    platform::ZoneAt(mid, &off, &name, &dst);
    (dst == lo_dst ? lo : hi) = mid;
  }
  return hi;
}

// The system's zone for the current year, named `text` in the log (a
// rule-like text of its own making when empty).
void LoadSystemZone(const std::string& text) {
  ZoneState z;
  int year = CurrentYear();
  int64_t jan = SecondsOf(year, 1, 1, 12, 0, 0);
  int64_t jul = SecondsOf(year, 7, 1, 12, 0, 0);
  int64_t next = SecondsOf(year + 1, 1, 1, 12, 0, 0);
  int32_t off_jan, off_jul;
  std::string name_jan, name_jul;
  bool dst_jan, dst_jul;
  platform::ZoneAt(jan, &off_jan, &name_jan, &dst_jan);
  platform::ZoneAt(jul, &off_jul, &name_jul, &dst_jul);
  bool jan_is_standard = !dst_jan;
  z.standard_name = jan_is_standard ? name_jan : name_jul;
  z.standard_offset = -(jan_is_standard ? off_jan : off_jul);
  z.rule_present = dst_jan != dst_jul;
  z.daylight_name = z.rule_present ? (jan_is_standard ? name_jul : name_jan) : z.standard_name;
  z.daylight_offset = z.rule_present ? -(jan_is_standard ? off_jul : off_jan) : z.standard_offset;
  if (z.rule_present) {
    int64_t first = FindTransition(jan, jul);
    int64_t second = FindTransition(jul, next);
    int64_t into = jan_is_standard ? first : second;
    int64_t out = jan_is_standard ? second : first;
    z.start = into - z.standard_offset;
    z.end = out - z.daylight_offset;
  }
  z.text = !text.empty() ? Cut255(text)
                         : z.standard_name + OffsetText(z.standard_offset) +
                               (z.rule_present ? z.daylight_name : "");
  z.valid = true;
  z.from_system = true;
  g_zone = z;
}

int64_t LocalSecondsNow() {
  platform::LocalClock c = platform::ReadLocalClock();
  return SecondsOf(c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

void SetTimeZone(const std::string& input) {
  ZoneState z;
  LoadDefaults(&z);
  std::string text = Cut255(input);
  for (char& ch : text) {
    if (ch == ';') ch = ',';
  }
  g_zone = z;
  if (text.empty() || text[0] == ':') return;
  std::string posix;
  if (RewriteTenFields(text, &posix)) text = posix;
  z.text = text;
  Cursor c{text};
  std::string name = ReadName(&c);
  if (!name.empty()) z.standard_name = name;
  if (name.empty() || c.AtEnd() || !ReadOffset(&c, &z.standard_offset)) {
    g_zone = z;
    return;
  }
  if (c.AtEnd()) {
    z.daylight_name = z.standard_name;
    z.daylight_offset = z.standard_offset;
    z.rule_present = false;
    z.valid = true;
    g_zone = z;
    return;
  }
  z.daylight_name = ReadName(&c);
  if (z.daylight_name.empty()) {
    g_zone = z;
    return;
  }
  z.daylight_offset = z.standard_offset - 3600;
  if (c.Peek() == '+' || c.Peek() == '-' || std::isdigit(static_cast<unsigned char>(c.Peek()))) {
    if (!ReadOffset(&c, &z.daylight_offset)) {
      g_zone = z;
      return;
    }
  }
  if (c.AtEnd()) {
    z.valid = true;
    g_zone = z;
    return;
  }
  int year = CurrentYear();
  int64_t start = 0, end = 0;
  DateResult r = DateResult::kBad;
  if (Expect(&c, ',')) {
    r = ReadRuleDate(&c, year, &start);
    if (r == DateResult::kOk) r = Expect(&c, ',') ? ReadRuleDate(&c, year, &end) : DateResult::kBad;
  }
  if (r == DateResult::kBadLetter) {
    LoadDefaults(&z);
    g_zone = z;
    return;
  }
  if (r == DateResult::kOk && c.AtEnd()) {
    z.start = start;
    z.end = end;
    z.valid = true;
  }
  g_zone = z;
}

namespace {

// True when `tz` is a rule the system reads as the reader does: one with
// its period written out, or without daylight time. The system reads a
// name of its zone database from that file, and gives a daylight rule
// without a period a default period of its own; those are the system's.
bool SystemReadsAsRule(const std::string& tz) {
  SetTimeZone(tz);
  if (!TimeZoneValid() || platform::SystemZoneKnown(tz)) return false;
  return !DaylightRulePresent() || TimeZoneText().find(',') != std::string::npos;
}

}  // namespace

void TimeZoneFromEnvironment() {
  std::string tz;
  platform::GetEnv("TZ", &tz);
  g_environment_zone = tz;
  g_environment_zone_read = true;
  if (!tz.empty() && SystemReadsAsRule(tz)) {
    // The system misreads the ten-field form and ";": its clock must run
    // by the rule as the reader rewrote it.
    if (TimeZoneText() != tz) platform::UseZone(TimeZoneText());
    g_environment_zone = TimeZoneText();
    return;
  }
  // The process's own zone is already this TZ.
  LoadSystemZone(tz);
}

bool UseConfiguredTimeZone(const std::string& text) {
  const bool rule = SystemReadsAsRule(text);
  if (!rule && !TimeZoneValid() && !platform::SystemZoneKnown(text)) return false;
  // The local clock must run in the same zone, or UTC comes out wrong.
  platform::UseZone(rule ? TimeZoneText() : text);
  if (!rule) LoadSystemZone(text);
  return true;
}

const std::string& EnvironmentZone() {
  if (!g_environment_zone_read) {
    platform::GetEnv("TZ", &g_environment_zone);
    g_environment_zone_read = true;
  }
  return g_environment_zone;
}

bool TimeZoneFromSystem() { return g_zone.from_system; }

bool TimeZoneValid() { return g_zone.valid; }
const std::string& TimeZoneText() { return g_zone.text; }
const std::string& StandardZoneName() { return g_zone.standard_name; }
const std::string& DaylightZoneName() { return g_zone.daylight_name; }
int32_t StandardOffset() { return g_zone.standard_offset; }
int32_t DaylightOffset() { return g_zone.daylight_offset; }
bool DaylightRulePresent() { return g_zone.rule_present; }
int64_t DaylightStart() { return g_zone.start; }
int64_t DaylightEnd() { return g_zone.end; }

bool IsDaylightTime(int64_t t) {
  if (!g_zone.rule_present) return false;
  if (g_zone.from_system) {
    int32_t off;
    std::string name;
    bool dst;
    platform::ZoneAt(t + g_zone.standard_offset, &off, &name, &dst);
    return dst;
  }
  // A southern rule starts later in the year than it ends: its daylight
  // time runs over New Year.
  if (g_zone.end < g_zone.start) return g_zone.start < t || t < g_zone.end;
  return g_zone.start < t && t < g_zone.end;
}

namespace {

// The system's offset (west positive) and zone name now.
int32_t SystemZoneNow(std::string* name) {
  int32_t east;
  bool dst;
  platform::ZoneAt(platform::UnixNow(), &east, name, &dst);
  return -east;
}

}  // namespace

int32_t UtcOffsetNow() {
  std::string name;
  if (g_zone.from_system) return SystemZoneNow(&name);
  return IsDaylightTime(LocalSecondsNow()) ? g_zone.daylight_offset : g_zone.standard_offset;
}

std::string ZoneNameNow() {
  std::string name;
  if (g_zone.from_system) {
    SystemZoneNow(&name);
    return name;
  }
  return IsDaylightTime(LocalSecondsNow()) ? g_zone.daylight_name : g_zone.standard_name;
}

uint32_t UtcNowPacked() {
  if (g_zone.from_system) return PackDateTime(UnixToDateTime(platform::UnixNow()));
  int64_t local = LocalSecondsNow();
  int32_t off = IsDaylightTime(local) ? g_zone.daylight_offset : g_zone.standard_offset;
  return SecondsToLocal(local + off);
}

uint32_t NowPackedStable() {
  // One reading of the clock: date and time cannot straddle midnight.
  return NowPacked();
}

int64_t LocalToSeconds(uint32_t packed) {
  DateTime dt = UnpackDateTime(packed);
  if (dt.month < 1 || dt.month > 12) return 0;
  return SecondsOf(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
}

uint32_t SecondsToLocal(int64_t seconds) { return PackDateTime(UnixToDateTime(seconds)); }

int WeekdayOf(uint32_t packed) {
  DateTime dt = UnpackDateTime(packed);
  if (dt.month < 1 || dt.month > 12) return 1;
  return WeekdayOfDate(dt.year, dt.month, dt.day);
}

int NthWeekday(int month, int week, int weekday) {
  int year = CurrentYear();
  int f = WeekdayOfDate(year, month, 1);
  int g = (weekday + 1) - f;
  if (g < 0) g += 7;
  int day = g + 7 * week - 6;
  int length = kMonthLength[month] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > length) day -= 7;
  return day;
}

int WeekdayInYearWeek(int week, int weekday) {
  int first = WeekdayOfDate(CurrentYear(), 1, 1) - 1;  // 0 = Sunday
  return (week - 1) * 7 + weekday - first + 1;
}

int64_t LocalSecondsOf(int month, int day, int hour, int minute, int second) {
  return SecondsOf(CurrentYear(), month, day, hour, minute, second);
}

void SetTimeZoneYearForTest(int year) { g_year_for_test = year; }

}  // namespace kv
