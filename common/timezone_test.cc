// TZ settings, the daylight period, local seconds and weekdays.
#include "common/timezone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {
namespace {

class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimeZoneYearForTest(2024); }
  void TearDown() override { SetTimeZoneYearForTest(0); }
};

int64_t At(int month, int day, int hour) { return LocalSecondsOf(month, day, hour, 0, 0); }

// Restores the process's TZ, which the system-zone cases change.
class SavedTz {
 public:
  SavedTz() : had_(platform::GetEnv("TZ", &value_)) {}
  ~SavedTz() {
    if (had_) {
      platform::UseZone(value_);
    } else {
      unsetenv("TZ");
      tzset();
    }
    SetTimeZone("PST8PDT");
  }

 private:
  std::string value_;
  bool had_;
};

int32_t SystemOffsetWest(int64_t unix_time) {
  int32_t east;
  std::string name;
  bool dst;
  platform::ZoneAt(unix_time, &east, &name, &dst);
  return -east;
}

TEST_F(TimeZoneTest, Settings) {
  struct Case {
    const char* tz;
    bool valid;
    int32_t standard;
    int32_t daylight;
    bool rule;
    int64_t start;
    int64_t end;
  } cases[] = {
      {"EST5EDT", true, 18000, 14400, true, At(4, 7, 2), At(10, 6, 2)},
      {"EST5", true, 18000, 18000, false, At(4, 7, 2), At(10, 6, 2)},
      {"CET-1CEST,M3.5.0/2,M10.5.0/3", true, -3600, -7200, true, At(3, 31, 2), At(10, 27, 3)},
      {"EST5EDT;M4.1.0;M10.5.0", true, 18000, 14400, true, At(4, 7, 2), At(10, 27, 2)},
      {"NZST-12NZDT-13,J60/1:30,300", true, -43200, -46800, true, At(3, 1, 1) + 1800,
       At(10, 27, 2)},
      {"IST-5:30", true, -19800, -19800, false, At(4, 7, 2), At(10, 6, 2)},
      {"EST", false, 28800, 25200, true, At(4, 7, 2), At(10, 6, 2)},
      {"5EST", false, 28800, 25200, true, At(4, 7, 2), At(10, 6, 2)},
      {":Europe/Berlin", false, 28800, 25200, true, At(4, 7, 2), At(10, 6, 2)},
      {"EST5EDT,X1,M10.5.0", false, 28800, 25200, true, At(4, 7, 2), At(10, 6, 2)},
      {"EST5EDT,M4.1.0", false, 18000, 14400, true, At(4, 7, 2), At(10, 6, 2)},
      {"EST5:", false, 28800, 25200, true, At(4, 7, 2), At(10, 6, 2)},
  };
  for (const Case& c : cases) {
    SetTimeZone(c.tz);
    EXPECT_EQ(TimeZoneValid(), c.valid) << c.tz;
    EXPECT_EQ(StandardOffset(), c.standard) << c.tz;
    EXPECT_EQ(DaylightOffset(), c.daylight) << c.tz;
    EXPECT_EQ(DaylightRulePresent(), c.rule) << c.tz;
    if (c.rule) {
      EXPECT_EQ(DaylightStart(), c.start) << c.tz;
      EXPECT_EQ(DaylightEnd(), c.end) << c.tz;
    }
  }
  SetTimeZone("CET-1CEST,M3.5.0/2,M10.5.0/3");
  EXPECT_EQ(StandardZoneName(), "CET");
  EXPECT_EQ(DaylightZoneName(), "CEST");
}

TEST_F(TimeZoneTest, TenFieldFormIsRewritten) {
  SetTimeZone("EST5EDT,4,1,0,7200,10,-1,0,7200,3600");
  EXPECT_TRUE(TimeZoneValid());
  EXPECT_EQ(TimeZoneText(), "EST5EDT+4:0:0,M4.1.0/2:0:0,M10.5.0/2:0:0");
  EXPECT_EQ(DaylightOffset(), 14400);
  EXPECT_EQ(DaylightEnd(), At(10, 27, 2));
}

TEST_F(TimeZoneTest, DaylightPeriodBounds) {
  SetTimeZone("CET-1CEST,M3.5.0/2,M10.5.0/3");
  int64_t start = DaylightStart(), end = DaylightEnd();
  EXPECT_FALSE(IsDaylightTime(start));
  EXPECT_TRUE(IsDaylightTime(start + 1));
  EXPECT_TRUE(IsDaylightTime(end - 1));
  EXPECT_FALSE(IsDaylightTime(end));
}

// A southern rule starts in spring, late in the year, and ends in autumn:
// daylight time is after the start or before the end.
TEST_F(TimeZoneTest, SouthernRuleRunsOverNewYear) {
  for (const char* tz : {"AEST-10AEDT,M10.1.0,M4.1.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    SetTimeZone(tz);
    ASSERT_TRUE(TimeZoneValid()) << tz;
    const int64_t start = DaylightStart(), end = DaylightEnd();
    ASSERT_GT(start, end) << tz;
    EXPECT_TRUE(IsDaylightTime(At(1, 15, 12))) << tz;
    EXPECT_TRUE(IsDaylightTime(At(12, 21, 1))) << tz;
    EXPECT_FALSE(IsDaylightTime(At(7, 15, 12))) << tz;
    EXPECT_TRUE(IsDaylightTime(end - 1)) << tz;
    EXPECT_FALSE(IsDaylightTime(end)) << tz;
    EXPECT_FALSE(IsDaylightTime(start)) << tz;
    EXPECT_TRUE(IsDaylightTime(start + 1)) << tz;
  }
  SetTimeZone("NZST-12NZDT,M9.5.0,M4.1.0/3");
  EXPECT_EQ(DaylightStart(), At(9, 29, 2));  // last Sunday of September 2024
  EXPECT_EQ(DaylightEnd(), At(4, 7, 3));     // first Sunday of April 2024
}

// Rules for years past 2038 and over 2100, which is not a leap year.
TEST_F(TimeZoneTest, RulesOfLaterYears) {
  SetTimeZoneYearForTest(2100);
  SetTimeZone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(DaylightStart(), DateTimeToUnix({2100, 3, 14, 2, 0, 0}));
  EXPECT_EQ(DaylightEnd(), DateTimeToUnix({2100, 11, 7, 2, 0, 0}));
  SetTimeZone("XST5XDT,59,J365");  // day 59 counts from 0: 1 March in a common year
  EXPECT_EQ(DaylightStart(), DateTimeToUnix({2100, 3, 1, 2, 0, 0}));
  EXPECT_EQ(DaylightEnd(), DateTimeToUnix({2100, 12, 31, 2, 0, 0}));
  EXPECT_EQ(NthWeekday(2, 5, 0), 28);  // last Sunday of February 2100
  SetTimeZoneYearForTest(2039);
  SetTimeZone("CET-1CEST,M3.5.0/2,M10.5.0/3");
  EXPECT_EQ(DaylightStart(), DateTimeToUnix({2039, 3, 27, 2, 0, 0}));
  EXPECT_EQ(DaylightEnd(), DateTimeToUnix({2039, 10, 30, 3, 0, 0}));
  EXPECT_TRUE(IsDaylightTime(DateTimeToUnix({2039, 7, 1, 12, 0, 0})));
}

TEST_F(TimeZoneTest, LocalSecondsAndWeekdays) {
  for (DateTime dt :
       {DateTime{1980, 1, 1, 0, 0, 0}, DateTime{1984, 3, 1, 5, 6, 8}, DateTime{1999, 3, 5, 7, 4, 8},
        DateTime{2024, 2, 29, 23, 59, 58}, DateTime{2037, 12, 31, 12, 0, 0},
        DateTime{2038, 1, 19, 3, 14, 8}, DateTime{2039, 3, 1, 0, 0, 0},
        DateTime{2099, 12, 31, 23, 59, 58}, DateTime{2100, 3, 1, 0, 0, 0},
        DateTime{2106, 2, 7, 6, 28, 14}, DateTime{2107, 12, 31, 23, 59, 58}}) {
    uint32_t packed = PackDateTime(dt);
    EXPECT_EQ(LocalToSeconds(packed), DateTimeToUnix(dt));
    EXPECT_EQ(SecondsToLocal(LocalToSeconds(packed)), packed);
  }
  EXPECT_EQ(SecondsToLocal(315532801), PackDateTime({1980, 1, 1, 0, 0, 0}));
  // Figures of `date -u -d ... +%s`.
  EXPECT_EQ(LocalToSeconds(PackDateTime({2039, 3, 1, 0, 0, 0})), 2182550400);
  EXPECT_EQ(LocalToSeconds(PackDateTime({2099, 12, 31, 0, 0, 0})), 4102358400);
  EXPECT_EQ(LocalToSeconds(PackDateTime({2100, 3, 1, 0, 0, 0})), 4107542400);
  EXPECT_EQ(SecondsToLocal(4354732800), PackDateTime({2107, 12, 31, 0, 0, 0}));
  EXPECT_EQ(WeekdayOf(PackDateTime({2039, 3, 1, 0, 0, 0})), 3);    // a Tuesday
  EXPECT_EQ(WeekdayOf(PackDateTime({2099, 12, 31, 0, 0, 0})), 5);  // a Thursday
  EXPECT_EQ(WeekdayOf(PackDateTime({2100, 3, 1, 0, 0, 0})), 2);    // a Monday
  EXPECT_EQ(WeekdayOf(PackDateTime({1999, 3, 5, 0, 0, 0})), 6);    // a Friday
  EXPECT_EQ(WeekdayOf(PackDateTime({2024, 12, 22, 0, 0, 0})), 1);  // a Sunday
  EXPECT_EQ(NthWeekday(2, 5, 4), 29);                              // last Thursday of February 2024
  EXPECT_EQ(NthWeekday(3, 1, 0), 3);
  EXPECT_EQ(WeekdayInYearWeek(1, 1), 1);  // 1 January 2024 was a Monday
  EXPECT_EQ(WeekdayInYearWeek(2, 0), 7);
}

// Values the rule reader does not read come from the system's zone, which
// must give the same offset as the system at every instant; rules keep the
// reader, which agrees with the system for them.
TEST_F(TimeZoneTest, EnvironmentZoneAgreesWithSystem) {
  SavedTz saved;
  SetTimeZoneYearForTest(0);
  struct Case {
    const char* tz;
    bool from_system;
  } cases[] = {
      {"UTC", true},           {"GMT", true},
      {"Europe/Moscow", true}, {":Europe/Berlin", true},
      {"America/New_York", true}, {"Asia/Kolkata", true},
      {"Nowhere/Land", true},  {"EST5EDT", true}, {"XST5XDT", true},
      {"UTC0", false},
      {"EST5EDT,M3.2.0,M11.1.0", false}, {"NZST-12NZDT,M9.5.0,M4.1.0/3", false},
      {"MSK-3", false},
  };
  for (const Case& c : cases) {
    platform::UseZone(c.tz);
    TimeZoneFromEnvironment();
    EXPECT_EQ(TimeZoneFromSystem(), c.from_system) << c.tz;
    EXPECT_EQ(TimeZoneText(), c.tz) << c.tz;
    int32_t offset = UtcOffsetNow();
    EXPECT_EQ(offset, SystemOffsetWest(platform::UnixNow())) << c.tz;
    // UTC now, within the seconds the two readings may lie apart.
    int64_t utc = DosToUnix(UtcNowPacked());
    EXPECT_LE(std::abs(utc - platform::UnixNow()), 3) << c.tz;
    // And half a year away, for the zones with daylight time.
    if (c.from_system) {
      int64_t later = platform::UnixNow() + 182 * 86400;
      int32_t off = SystemOffsetWest(later);
      EXPECT_EQ(IsDaylightTime(later - off), off != StandardOffset()) << c.tz;
    }
  }
}

// The system misreads the ten-field form and ";" (daylight time all
// winter); the clock then runs by the rule as the reader rewrote it.
TEST_F(TimeZoneTest, EnvironmentRuleTheSystemMisreadsSetsTheClock) {
  SavedTz saved;
  SetTimeZoneYearForTest(0);
  for (const char* tz : {"XST5XDT;M4.1.0;M10.5.0", "XST5XDT,4,1,0,7200,10,-1,0,7200,3600"}) {
    platform::UseZone(tz);
    TimeZoneFromEnvironment();
    EXPECT_FALSE(TimeZoneFromSystem()) << tz;
    EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 1, 15, 12, 0, 0})), 18000) << tz;
    EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 7, 15, 12, 0, 0})), 14400) << tz;
    EXPECT_EQ(UtcOffsetNow(), SystemOffsetWest(platform::UnixNow())) << tz;
  }
}

TEST_F(TimeZoneTest, ConfiguredZoneNamesWhatTheSystemKnows) {
  SavedTz saved;
  SetTimeZoneYearForTest(0);
  platform::UseZone("UTC");
  struct Case {
    const char* tz;
    bool accepted;
    int32_t west;  // in January, when none of these is on daylight time but New York
  } cases[] = {
      {"Europe/Moscow", true, -10800}, {":Europe/Berlin", true, -3600},
      {"Asia/Kolkata", true, -19800},  {"UTC", true, 0},
      {"GMT", true, 0},                {"MSK-3", true, -10800},
      {"XYZ", false, 0},               {"Nowhere/Land", false, 0},
      {":", false, 0},                 {"", false, 0},
  };
  for (const Case& c : cases) {
    platform::UseZone("UTC");
    EXPECT_EQ(UseConfiguredTimeZone(c.tz), c.accepted) << c.tz;
    if (!c.accepted) continue;
    // The local clock runs in the configured zone as well.
    EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 1, 15, 12, 0, 0})), c.west) << c.tz;
    EXPECT_EQ(UtcOffsetNow(), SystemOffsetWest(platform::UnixNow())) << c.tz;
  }
  ASSERT_TRUE(UseConfiguredTimeZone("EST5EDT,4,1,0,7200,10,-1,0,7200,3600"));
  EXPECT_FALSE(TimeZoneFromSystem());
  EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 1, 15, 12, 0, 0})), 18000);
  EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 7, 15, 12, 0, 0})), 14400);
  // A daylight rule without a period takes the system's default period, by
  // which the clock runs.
  ASSERT_TRUE(UseConfiguredTimeZone("XST5XDT"));
  EXPECT_TRUE(TimeZoneFromSystem());
  EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 1, 15, 12, 0, 0})), 18000);
  EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 7, 15, 12, 0, 0})), 14400);
  EXPECT_EQ(UtcOffsetNow(), SystemOffsetWest(platform::UnixNow()));
  ASSERT_TRUE(UseConfiguredTimeZone("XYZ-3"));
  EXPECT_FALSE(TimeZoneFromSystem());
  // A name the zone database holds as a file is the file's zone.
  ASSERT_TRUE(UseConfiguredTimeZone("EST5EDT"));
  EXPECT_TRUE(TimeZoneFromSystem());
  EXPECT_EQ(SystemOffsetWest(DateTimeToUnix({2030, 3, 20, 12, 0, 0})), 14400);
}

TEST_F(TimeZoneTest, SystemZoneWhenTzIsUnset) {
  std::string saved;
  bool had = platform::GetEnv("TZ", &saved);
  unsetenv("TZ");
  tzset();
  SetTimeZoneYearForTest(0);
  TimeZoneFromEnvironment();
  EXPECT_TRUE(TimeZoneValid());
  int32_t east;
  std::string name;
  bool dst;
  platform::ZoneAt(platform::UnixNow(), &east, &name, &dst);
  EXPECT_EQ(UtcOffsetNow(), -east);
  EXPECT_EQ(ZoneNameNow(), name);
  if (had) platform::UseZone(saved);
}

}  // namespace
}  // namespace kv
