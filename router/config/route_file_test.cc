// Route file statements: keywords and flavours, conditions, targets and
// masks in their dialects, SCHED lines and the blocks they open, polls.
#include "router/config/route_file.h"

#include <gtest/gtest.h>

#include "router/config/settings.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

// The process's settings and run, as the reader fills them.
ConfigContext Config() { return ConfigContext{MutableSettings(), kv::Run(), MutableRoutes()}; }

// Statements go through the process-wide settings, run state and routes, so SetUp has to clear all
// of them before each test. Without that, rules, polls and SCHED names of one test would show up
// in the counts and duplicate checks of the next.
class RouteLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings(kv::MutableSettings());
    MutableSettings().addresses = {FidoAddress{2, 5020, 100, 0}};
    ResetRoutes();
    // With a zero offset, times with and without "*" give the same minute. A test that needs
    // another local time sets the offset itself, after this.
    kv::Run().utc_offset = 0;
    schedule_.clear();
  }
  // Passes the same schedule_ each time, so a SCHED line decides the block of the lines after it,
  // just as within one route file.
  bool Line(const std::string& line) { return HandleRouteLine(Config(), line, &schedule_); }
  const RouteSet& R() { return GetRoutes(); }
  std::string schedule_;
};

// The cases run in order against one route set, so the order matters for SCHED lines: "SCHED NIGHT
// 1 2 ALL" has valid times and days and is refused only because "SCHED NIGHT" came earlier. A new
// accepted SCHED case needs a name of its own.
TEST_F(RouteLinesTest, AcceptedAndRefused) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"ROUTECRASH 2:5020/100 2:5020/*", true},
      {"routecrash 2:5020/100 2:5020/*", true},
      {"ROUTECRASH 2:5020/100", false},
      {"ROUTEFAST 2:5020/100 2:5020/*", false},
      {"ROUTE 2:5020/100 2:5020/*", false},
      {"ROUTEHOLD ?X 2:5020/100 2:5020/*", false},
      {"ROUTEHOLD ?F 2:5020/100 2:5020/*", false},
      {"ROUTEHOLD ?FCM,!XA 2:5020/100 2:5020/*", true},
      {"ROUTEHOLD ? 2:5020/100 2:5020/*", false},
      {"ROUTEHOLD ?a 2:5020/100 2:5020/*", true},
      {"ROUTEHOLD ?P2:5020/x 2:5020/100 2:5020/*", false},
      {"ROUTEHOLD 2:#/1 2:5030/*", true},   // "#" net in a target
      {"ROUTEHOLD 2:5020/1 2:#/1", false},  // but not in a mask
      {"ROUTEHOLD 2:5020/1 2:5030/1.#", true},
      {"ROUTEHOLD 2:5020/1 2:x", false},
      {"SENDDIRECT", false},
      {"SENDDIRECT ?A", false},
      {"NOSEND 2:*", true},
      {"SENDNUL ?P 1:*", true},
      {"NOBUNDLE anything at all ?X", true},
      {"POLLCRASH 2:5020/*", false},
      {"POLLCRASH", false},
      {"POLLCRASH 2:5020/1 #", false},
      {"POLLPKTNORMAL 2:5020/1", true},
      {"POLLPKT 2:5020/1", false},
      {"SCHED NIGHT", true},
      {"SCHED", false},
      {"SCHED A 1:00 2:00", false},
      {"SCHED NIGHT2 23:00 6:00 ALL", true},
      {"SCHED NIGHT3 23:00 24:00 ALL", true},
      {"SCHED NIGHT4 23 24 ALL", false},
      {"SCHED NIGHT5 24:00 1:00 ALL", false},
      {"SCHED NIGHT6 23:60 1:00 ALL", false},
      {"SCHED DAY 8:15 17 WKD", true},
      {"SCHED DAY2 8:15 17 MON|XYZ", false},
      {"SCHED DAY3 8:15 17 MON||TUE", false},
      {"SCHED NIGHT 1 2 ALL", false},  // the name is taken
      {"sched night7 *1:00 2:00 sun|sat", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.line), c.ok) << c.line;
  }
}

// Six statements give eight rules, because each mask of a ROUTE line and each address of a SEND
// line becomes a rule of its own: 2 + 2 + 1 + 1 + 1 + 1. The indexes below rely on this file
// order.
TEST_F(RouteLinesTest, RoutingRules) {
  ASSERT_TRUE(Line("ROUTECRASH 2:5020/100 2:5020/* 2:5030/*.*"));
  // The short "20" is completed to 2:5020/20.
  ASSERT_TRUE(Line("SENDHOLD 2:5020/10 20"));
  ASSERT_TRUE(Line("NOSEND ?F!CM 1:*"));
  ASSERT_TRUE(Line("SENDNUL 3:*"));
  ASSERT_TRUE(Line("ROUTEIMM 2:5020/* 2:5040/*"));
  ASSERT_TRUE(Line("ROUTENORMAL #  2:*"));
  const auto& r = R().rules;
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(FormatAddress(r[0].target), "2:5020/100");
  EXPECT_EQ(r[0].mask.node, MaskAny);
  EXPECT_EQ(r[0].mask.point, 0);
  EXPECT_EQ(r[0].flavour, Flavour::kCrash);
  EXPECT_EQ(r[1].mask.point, MaskAny);
  EXPECT_FALSE(r[1].scheduled);
  EXPECT_EQ(FormatAddress(r[2].target), "2:5020/10");
  EXPECT_EQ(FormatAddress(r[3].target), "2:5020/20");
  EXPECT_FALSE(r[0].to_destination);
  EXPECT_TRUE(r[2].to_destination);  // SEND: straight to the destination
  EXPECT_TRUE(r[3].to_destination);
  EXPECT_FALSE(r[4].to_destination);  // NOSEND and SENDNUL lead nowhere
  EXPECT_FALSE(r[5].to_destination);
  EXPECT_EQ(r[3].flavour, Flavour::kHold);
  EXPECT_TRUE(SameAddress(r[4].target, NoSendTarget));
  EXPECT_EQ(r[4].condition, RouteCondition::kFlags);
  // The text after ?F is kept with its "!", which asks for the flag to be absent.
  EXPECT_EQ(r[4].condition_flags, "!CM");
  EXPECT_TRUE(SameAddress(r[5].target, SendNulTarget));
  EXPECT_EQ(r[5].flavour, Flavour::kNormal);
  EXPECT_EQ(r[6].flavour, Flavour::kImmediate);
  EXPECT_EQ(r[6].target.node, MaskAny);   // the destination's own node
  EXPECT_EQ(r[7].target.node, MaskBoss);  // the destination's hub
  EXPECT_EQ(r[7].target.net, MaskAny);
  // Only ?A and ?P set this; the ?F condition on the NOSEND line must not.
  EXPECT_FALSE(R().has_online_condition);
}

// Shows where the condition's address comes from: a bare ?A takes the rule's target, a bare ?p on
// a SEND line has no fixed target and gets a template of wildcards, and an address written
// directly after ?P wins over the target.
TEST_F(RouteLinesTest, OnlineConditions) {
  ASSERT_TRUE(Line("ROUTECRASH ?A 2:5020/100 2:5030/*"));
  EXPECT_TRUE(R().has_online_condition);
  ASSERT_TRUE(Line("SENDDIRECT ?p 2:5040/*"));
  ASSERT_TRUE(Line("ROUTEHOLD ?P2:5020/1 2:5020/100 2:5050/*"));
  const auto& r = R().rules;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].condition, RouteCondition::kOnline);
  EXPECT_EQ(FormatAddress(r[0].condition_address), "2:5020/100");  // the target
  EXPECT_EQ(r[1].condition, RouteCondition::kOffline);
  EXPECT_EQ(r[1].condition_address.zone, MaskAny);  // same as the destination
  EXPECT_EQ(r[1].condition_address.point, MaskAny);
  EXPECT_EQ(FormatAddress(r[2].condition_address), "2:5020/1");
}

// Statements before the first SCHED are global, and those after it carry the name of the nearest
// SCHED above. Rules and polls go to separate lists but share this block name.
TEST_F(RouteLinesTest, SchedulesAndTheirBlocks) {
  ASSERT_TRUE(Line("POLLCRASH 2:5020/1 2:5030/2.1"));
  ASSERT_TRUE(Line("ROUTECRASH 2:5020/100 2:*"));
  ASSERT_TRUE(Line("sched night 23:00 6:30 wkd|sun"));
  ASSERT_TRUE(Line("ROUTEHOLD 2:5020/100 2:*"));
  ASSERT_TRUE(Line("POLLPKTDIRECT 2:5020/7"));
  // The offset is the number of seconds added to local time to get UTC. With -3600, *23:00 is
  // minute 1380 + 60 = 1440, which wraps to 0, and *24:00 becomes 1500, which wraps to 60.
  kv::Run().utc_offset = -3600;  // local time is UTC + 1
  ASSERT_TRUE(Line("SCHED ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 *23:00 *24:00 ALL"));
  ASSERT_TRUE(Line("SCHED ONLYBYNAME"));
  ASSERT_TRUE(Line("SENDCM 2:5020/5"));
  kv::Run().utc_offset = 0;

  const auto& s = R().schedules;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "NIGHT");
  EXPECT_EQ(s[0].start, 23 * 60);
  EXPECT_EQ(s[0].end, 6 * 60 + 30);
  // WKD sets bits 1 to 5 (0x3E) and SUN bit 0, together 0x3F.
  EXPECT_EQ(s[0].weekdays, 0x3F);
  // The name has 36 characters and is cut to 31: the 26 letters and five digits.
  EXPECT_EQ(s[1].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_EQ(s[1].start, 0);  // 23:00 UTC is midnight local
  EXPECT_EQ(s[1].end, 60);
  EXPECT_EQ(s[1].weekdays, 0x7F);
  // A SCHED line with a name alone is accepted with no weekdays and an empty window.
  EXPECT_EQ(s[2].start, 0);
  EXPECT_EQ(s[2].end, 0);
  EXPECT_EQ(s[2].weekdays, 0);
  EXPECT_FALSE(Line("SCHED abcdefghijklmnopqrstuvwxyz01234_other"));  // same name once cut

  const auto& r = R().rules;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(r[0].scheduled);
  EXPECT_EQ(r[0].schedule_name, "");
  EXPECT_TRUE(r[1].scheduled);
  EXPECT_EQ(r[1].schedule_name, "NIGHT");
  EXPECT_EQ(r[2].schedule_name, "ONLYBYNAME");
  EXPECT_EQ(r[2].flavour, Flavour::kCrash);

  const auto& p = R().polls;
  // One POLLCRASH line with two addresses makes two polls, and POLLPKTDIRECT adds the third.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(FormatAddress(p[0].address), "2:5020/1");
  EXPECT_EQ(FormatAddress(p[1].address), "2:5030/2.1");
  EXPECT_EQ(p[1].flavour, Flavour::kCrash);
  EXPECT_FALSE(p[1].packet_poll);
  EXPECT_EQ(p[1].schedule_name, "");
  EXPECT_TRUE(p[2].packet_poll);
  EXPECT_EQ(p[2].flavour, Flavour::kDirect);
  EXPECT_EQ(p[2].schedule_name, "NIGHT");
}

// Minutes may have one digit, so 8:5 is 8 * 60 + 5 = 485. The hour 24 is accepted only as an end
// and only when written 24:00.
TEST(ScheduleTime, Forms) {
  struct Case {
    const char* text;
    bool end;
    int minute;  // -1: refused
  } cases[] = {
      {"0", false, 0},   {"23:59", false, 1439}, {"24:00", true, 1440}, {"24:00", false, -1},
      {"24", true, -1},  {"8:15", false, 495},   {"8:5", false, 485},   {"x", false, -1},
      {"-1", false, -1}, {"1:", false, -1},      {":30", false, -1},
  };
  kv::Run().utc_offset = 0;
  for (const Case& c : cases) {
    // Starts outside the valid range of 0 to 1440, so a parser that returned true without storing
    // a minute would fail the comparison.
    uint16_t m = 9999;
    bool ok = ParseScheduleTime(c.text, c.end, kv::Run().utc_offset, &m);
    EXPECT_EQ(ok ? m : -1, c.minute) << c.text;
  }
}

TEST(RouteWords, Separators) {
  // Blanks at either end must not produce empty words.
  auto w = RouteWords(" ROUTECRASH\t2:5020/1;2:5030/* ");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], "2:5020/1");
  EXPECT_EQ(w[2], "2:5030/*");
}

}  // namespace
}  // namespace kv
