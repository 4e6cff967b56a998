// TZ settings, the daylight period, local seconds and weekdays.
#include "common/timezone.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {
namespace {

class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimeZoneYearForTest(2024); }
  void TearDown() override { SetTimeZoneYearForTest(0); }
};

int32_t At(int month, int day, int hour) { return LocalSecondsOf(month, day, hour, 0, 0); }

TEST_F(TimeZoneTest, Settings) {
  struct Case {
    const char* tz;
    bool valid;
    int32_t standard;
    int32_t daylight;
    bool rule;
    int32_t start;
    int32_t end;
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
  int32_t start = DaylightStart(), end = DaylightEnd();
  EXPECT_FALSE(IsDaylightTime(start));
  EXPECT_TRUE(IsDaylightTime(start + 1));
  EXPECT_TRUE(IsDaylightTime(end - 1));
  EXPECT_FALSE(IsDaylightTime(end));
  SetTimeZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
  EXPECT_TRUE(TimeZoneValid());
  EXPECT_FALSE(IsDaylightTime(At(1, 15, 12)));
  EXPECT_FALSE(IsDaylightTime(At(7, 15, 12)));
}

TEST_F(TimeZoneTest, LocalSecondsAndWeekdays) {
  for (DateTime dt :
       {DateTime{1980, 1, 1, 0, 0, 0}, DateTime{1984, 3, 1, 5, 6, 8}, DateTime{1999, 3, 5, 7, 4, 8},
        DateTime{2024, 2, 29, 23, 59, 58}, DateTime{2037, 12, 31, 12, 0, 0}}) {
    uint32_t packed = PackDateTime(dt);
    EXPECT_EQ(LocalToSeconds(packed), DateTimeToUnix(dt));
    EXPECT_EQ(SecondsToLocal(LocalToSeconds(packed)), packed);
  }
  EXPECT_EQ(SecondsToLocal(315532801), PackDateTime({1980, 1, 1, 0, 0, 0}));
  EXPECT_EQ(WeekdayOf(PackDateTime({1999, 3, 5, 0, 0, 0})), 6);    // a Friday
  EXPECT_EQ(WeekdayOf(PackDateTime({2024, 12, 22, 0, 0, 0})), 1);  // a Sunday
  EXPECT_EQ(NthWeekday(2, 5, 4), 29);                              // last Thursday of February 2024
  EXPECT_EQ(NthWeekday(3, 1, 0), 3);
  EXPECT_EQ(WeekdayInYearWeek(1, 1), 1);  // 1 January 2024 was a Monday
  EXPECT_EQ(WeekdayInYearWeek(2, 0), 7);
}

TEST_F(TimeZoneTest, SystemZoneWhenTzIsUnset) {
  std::string saved;
  bool had = platform::GetEnv("TZ", &saved);
  unsetenv("TZ");
  SetTimeZoneYearForTest(0);
  TimeZoneFromEnvironment();
  EXPECT_TRUE(TimeZoneValid());
  int32_t east;
  std::string name;
  bool dst;
  platform::ZoneAt(platform::UnixNow(), &east, &name, &dst);
  EXPECT_EQ(UtcOffsetNow(), -east);
  EXPECT_EQ(ZoneNameNow(), name);
  if (had) setenv("TZ", saved.c_str(), 1);
}

}  // namespace
}  // namespace kv
