// Time zone rules: a TZ setting of the POSIX kind (or the older ten-field
// form) becomes a standard and a daylight offset and a daylight period for
// the current year, so that the programs, which keep local time, can give
// UTC where FidoNet wants it. Also the conversions between DOS packed
// date-time and "local seconds" used for time comparisons. When TZ is unset,
// empty, not such a rule (an Olson name, ":name", "UTC") or one the system
// reads otherwise (a zone file's name such as "EST5EDT", a daylight rule
// without dates), the operating system's zone answers for every offset and
// daylight decision instead, as it does for the local clock.
// Local seconds are 64-bit: seconds since 1970 of a local date and time.
#ifndef KV_COMMON_TIMEZONE_H_
#define KV_COMMON_TIMEZONE_H_

#include <cstdint>
#include <string>

namespace kv {

// Fills the zone state from `text` (defaults PST8PDT when not accepted).
void SetTimeZone(const std::string& text);
// SetTimeZone of $TZ; when that is unset, empty or not a rule, the system's
// zone (the one the local clock runs in).
void TimeZoneFromEnvironment();
// The TZ keyword: a rule, or a zone the system knows. The local clock then
// runs in that zone too. False (state unspecified) when it is neither.
bool UseConfiguredTimeZone(const std::string& text);
// The zone the environment gave, as TimeZoneFromEnvironment made the local
// clock run in it ("" for the system's default): the zone of the stamps
// that tamreld stores and korvane checks, whatever the TZ keyword says.
const std::string& EnvironmentZone();
// True when offsets come from the system's zone rather than a rule.
bool TimeZoneFromSystem();
bool TimeZoneValid();
const std::string& TimeZoneText();
const std::string& StandardZoneName();
const std::string& DaylightZoneName();
int32_t StandardOffset();  // seconds, UTC = local + offset (west positive)
int32_t DaylightOffset();
bool DaylightRulePresent();
int64_t DaylightStart();  // local seconds of the current year
int64_t DaylightEnd();

// True when the rule is present and start < t < end, or, for a rule that
// starts later in the year than it ends, t > start or t < end.
bool IsDaylightTime(int64_t local_seconds);
int32_t UtcOffsetNow();
std::string ZoneNameNow();
uint32_t UtcNowPacked();
// Local now packed, date and time of the same day.
uint32_t NowPackedStable();
int64_t LocalToSeconds(uint32_t packed);
uint32_t SecondsToLocal(int64_t seconds);
int WeekdayOf(uint32_t packed);  // 1 = Sunday ... 7 = Saturday
int NthWeekday(int month, int week, int weekday);
int WeekdayInYearWeek(int week, int weekday);
int64_t LocalSecondsOf(int month, int day, int hour, int minute, int second);

// For tests: the year SetTimeZone computes the period for (0 = now).
void SetTimeZoneYearForTest(int year);

}  // namespace kv

#endif  // KV_COMMON_TIMEZONE_H_
