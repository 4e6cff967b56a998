// Tests of event selection and the event file across runs.
#include "router/config/events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs EventState against files in a scratch directory, with clock, options and settings set by
// hand. The fixture fills the global run state and settings that the code under test reads, At
// moves the clock, and Select captures what is printed. One EventState serves a whole test, so a
// later run is imitated by moving the clock and calling Select again, with WriteFile in between
// where the file must carry state over. The comparison of rule sets bypasses Select and places its
// two records with SetForTest.
RouteRule Rule(const std::string& schedule, uint16_t node, Flavour flavour = Flavour::kCrash) {
  RouteRule r;
  r.target = {2, 5020, node, 0};
  r.mask = {2, 5020, MaskAny, 0};
  r.flavour = flavour;
  r.scheduled = !schedule.empty();
  r.schedule_name = schedule;
  return r;
}

class EventsTest : public ::testing::Test {
 protected:
  // Run state, settings and routes are global, so whatever a test changes must be put back here,
  // or it would leak into the next test.
  void SetUp() override {
    scratch_.emplace("kv_events");
    dir_ = scratch_->Root();
    fs::create_directories(dir_);
    // The trailing slash matters: the event file name is appended to the home directory as it
    // stands, and NODEF.KVN likewise to the nodelist path below.
    kv::Run().home_directory = dir_.string() + "/";
    ResetSettings(kv::MutableSettings());
    ResetRoutes();
    MutableSettings().addresses = {{2, 5020, 1041, 0}};
    MutableSettings().route_file = (dir_ / "ROUTE.CFG").string();
    MutableSettings().nodelist = dir_.string() + "/";
    // Gives the route file a real stamp and size, so that the records have something to compare.
    std::ofstream(dir_ / "ROUTE.CFG") << "; routes\r\n";
    kv::Run().options = RunOptions{};
    kv::Run().task_number = 1;
    kv::Run().utc_offset = 0;
    kv::Run().dynamic_mail_pending = false;
    RouteSet& routes = MutableRoutes();
    // The order is part of the tests: DAY stands before EARLY and wins where they overlap. Mask
    // 0x3E is Monday to Friday, 0x7F the whole week. MANUAL has an empty window and no weekday, so
    // the clock never picks it.
    routes.schedules = {{"NIGHT", 23 * 60, 6 * 60, 0x7F},
                        {"DAY", 8 * 60, 17 * 60, 0x3E},
                        {"EARLY", 7 * 60, 9 * 60, 0x7F},
                        {"MANUAL", 0, 0, 0}};
    LogInit("TEST", (dir_ / "KORVANE.LOG").string(), "!*+:# ");
    SetRetryWaitForTest(1);
  }
  void TearDown() override {
    // The log file lies in the scratch directory and is closed before that directory goes away.
    LogClose();
    scratch_.reset();
  }

  // 2024-03-05 is a Tuesday; day 9 a Saturday.
  void At(int day, int hour, int minute) {
    kv::Run().now_packed =
        PackDateTime({2024, 3, static_cast<uint16_t>(day), static_cast<uint16_t>(hour),
                      static_cast<uint16_t>(minute), 0});
  }

  // Returns just the console text of one Select; the log is checked separately through
  // KORVANE.LOG.
  std::string Select() {
    ::testing::internal::CaptureStdout();
    event_.Select(GetSettings(), GetRoutes(), kv::Run());
    return ::testing::internal::GetCapturedStdout();
  }

  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
  EventState event_;
};

// Tries the edges of the windows: 05:59 is still NIGHT, 06:00 is not, and 17:00 no longer belongs
// to DAY. On Saturday at 08:30 DAY fails on its weekday mask and EARLY, next in the list, takes
// over.
TEST_F(EventsTest, ClockAndWeekdayChooseTheFirstFittingEvent) {
  struct Case {
    int day, hour, minute;
    const char* event;
  } cases[] = {
      {5, 23, 30, "NIGHT"}, {5, 5, 59, "NIGHT"},
      {5, 6, 0, ""},        {5, 8, 30, "DAY"},  // DAY and EARLY overlap: DAY is written first
      {9, 8, 30, "EARLY"},                      // Saturday is no WKD day
      {5, 17, 0, ""},
  };
  for (const Case& c : cases) {
    At(c.day, c.hour, c.minute);
    std::string out = Select();
    EXPECT_EQ(event_.Current().event_name, c.event) << c.hour << ":" << c.minute;
    std::string shown = *c.event ? c.event : "(none)";
    EXPECT_EQ(out, "Current event is " + shown + "\n\n");
  }
}

TEST_F(EventsTest, WindowOverMidnightIsTestedOnTheWeekdayOfTheMoment) {
  // Bit 5 is Friday. The hours after midnight are judged by their own weekday, so Friday's window
  // does not reach into Saturday morning.
  MutableRoutes().schedules = {{"NIGHT", 23 * 60, 6 * 60, 1u << 5}};  // FRI only
  At(9, 2, 0);                                                        // Saturday 02:00
  Select();
  EXPECT_EQ(event_.Current().event_name, "");
  At(8, 23, 30);  // Friday 23:30
  Select();
  EXPECT_EQ(event_.Current().event_name, "NIGHT");
}

// Covers the three outcomes of the option: a known name, an unknown one and an empty one.
TEST_F(EventsTest, EventOptionSelectsByName) {
  At(5, 12, 0);
  kv::Run().options.event_given = true;
  // At noon DAY would fit by the clock, so the result shows that the name goes before the clock
  // and needs no open window.
  kv::Run().options.event_name = "MANUAL";
  Select();
  EXPECT_EQ(event_.Current().event_name, "MANUAL");

  kv::Run().options.event_name = "NOPE";
  // 23:30 lies in NIGHT, which shows that an unknown name falls back to the clock after its
  // message.
  At(5, 23, 30);
  std::string out = Select();
  EXPECT_EQ(out, "Event NOPE not found\nCurrent event is NIGHT\n\n");
  EXPECT_NE(testing::ReadWholeFile(dir_ / "KORVANE.LOG").find("Event NOPE not found"), std::string::npos);

  // The clock still stands at 23:30, yet an empty name means no event and does not fall back to
  // NIGHT.
  kv::Run().options.event_name = "";
  EXPECT_EQ(Select(), "Current event is (none)\n\n");
  EXPECT_EQ(event_.Current().event_name, "");
}

// The start of the occurrence in progress: a window over midnight that
// began yesterday evening started yesterday, so its polls are not made
// again on every run until its end.
TEST_F(EventsTest, EventStartIsTheStartOfTheOccurrenceInProgress) {
  struct Case {
    int day, hour, minute;
    DateTime start;
  } cases[] = {
      {5, 23, 30, {2024, 3, 5, 23, 0, 0}},  // NIGHT, the evening part
      {5, 2, 0, {2024, 3, 4, 23, 0, 0}},    // NIGHT, after midnight: began yesterday
      {1, 5, 59, {2024, 2, 29, 23, 0, 0}},  // across a month's end in a leap year
      {5, 8, 30, {2024, 3, 5, 8, 0, 0}},    // DAY
      {5, 18, 0, {2024, 3, 5, 0, 0, 0}},    // no event: today at midnight
  };
  // No event file is written in between, so the start follows from the clock and the window alone.
  for (const Case& c : cases) {
    At(c.day, c.hour, c.minute);
    Select();
    EXPECT_EQ(event_.Start(), PackDateTime(c.start)) << c.day << " " << c.hour << ":" << c.minute;
  }
}

// A window written in UTC names UTC weekdays: "*22:00 *23:59 SAT" three
// hours east of UTC is Sunday 01:00 to 02:59 local time.
TEST_F(EventsTest, UtcWindowIsTestedOnTheUtcWeekday) {
  kv::Run().utc_offset = -3 * 3600;
  // The window is in local minutes, from 60 (01:00) up to 179; the last field marks the weekday
  // mask, here Saturday, as one of UTC days.
  MutableRoutes().schedules = {{"SATUTC", 60, 179, 1u << 6, true}};
  At(10, 1, 30);  // Sunday 01:30 local, Saturday 22:30 UTC
  Select();
  EXPECT_EQ(event_.Current().event_name, "SATUTC");
  At(9, 1, 30);  // Saturday 01:30 local, Friday 22:30 UTC
  Select();
  EXPECT_EQ(event_.Current().event_name, "");
  // A local window keeps the local weekday.
  MutableRoutes().schedules = {{"SATLOCAL", 60, 179, 1u << 6, false}};
  // The clock is still Saturday 01:30, where the UTC entry has just failed; the same window and
  // mask fit once the weekday is local.
  Select();
  EXPECT_EQ(event_.Current().event_name, "SATLOCAL");
}

// Plays two runs fifteen minutes apart: the first finds no file and writes one, the second must
// get back what the first left.
TEST_F(EventsTest, EventFileCarriesTheRunIntoTheNext) {
  At(5, 23, 30);
  Select();
  EXPECT_FALSE(event_.PreviousKnown());
  EXPECT_NE(testing::ReadWholeFile(dir_ / "KORVANE.LOG").find("# "), std::string::npos);
  EXPECT_NE(testing::ReadWholeFile(dir_ / "KORVANE.LOG").find("Event file not found"), std::string::npos);
  EXPECT_EQ(event_.Previous().route_size, -1);  // unknown: counts as changed
  // Stands in for routing, which sets this flag when it uses a rule of the event.
  event_.Current().event_rules_used = true;
  kv::Run().dynamic_mail_pending = true;
  event_.WriteFile(GetSettings(), kv::Run());

  fs::path file = dir_ / "KOREVENT.001";
  ASSERT_EQ(fs::file_size(file), 58u);
  std::string bytes = testing::ReadWholeFile(file);
  // The explicit length makes the string ten bytes long. The literal is split after \x01 because
  // the D of DOS is a hex digit and would otherwise become part of the escape.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x01"
                                             "DOS\x05NIGHT",
                                             10));
  EXPECT_EQ(bytes[36], 1);
  EXPECT_EQ(bytes[49], 1);

  // Cleared before the second run, so that the true found below can only have come from the file.
  kv::Run().dynamic_mail_pending = false;
  At(5, 23, 45);
  Select();
  ASSERT_TRUE(event_.PreviousKnown());
  EXPECT_EQ(event_.Previous().event_name, "NIGHT");
  EXPECT_EQ(event_.Previous().last_run, PackDateTime({2024, 3, 5, 23, 30, 0}));
  EXPECT_TRUE(event_.Previous().dynamic_mail_pending);
  EXPECT_EQ(event_.Previous().route_size, event_.Current().route_size);
  EXPECT_EQ(event_.Previous().route_stamp, event_.Current().route_stamp);
  EXPECT_EQ(event_.Previous().index_size, -1);     // no NODEF.KVN here
  EXPECT_TRUE(event_.Current().event_rules_used);  // same event: carried over
  // 23:30 at offset 0 is minute 1410, and 1410 / 30 = 47, the last slot of the day.
  EXPECT_EQ(event_.PreviousSlot(), 47);
}

TEST_F(EventsTest, ShortOrForeignFileIsAVersionMismatch) {
  // Ten bytes are far short of 58, and the first one, the character 0, is not version 1 either.
  std::ofstream(dir_ / "KOREVENT.001", std::ios::binary) << "0123456789";
  At(5, 12, 0);
  Select();
  EXPECT_FALSE(event_.PreviousKnown());
  // The unknown values have this flag set, unlike a default EventRecord, so the check shows that
  // they were put in place.
  EXPECT_TRUE(event_.Previous().event_rules_used);
  std::string log = testing::ReadWholeFile(dir_ / "KORVANE.LOG");
  EXPECT_NE(log.find("Event file version mismatch"), std::string::npos);
  EXPECT_EQ(log.find("Event file not found"), std::string::npos);
}

TEST_F(EventsTest, FileNamePerTaskOrShared) {
  // The task number becomes a three-digit extension; common scheduling then replaces it by 000
  // whatever the task.
  kv::Run().task_number = 5;
  EXPECT_EQ(EventFileName(GetSettings(), kv::Run()), dir_.string() + "/KOREVENT.005");
  MutableSettings().common_scheduling = true;
  EXPECT_EQ(EventFileName(GetSettings(), kv::Run()), dir_.string() + "/KOREVENT.000");
}

TEST_F(EventsTest, FastRescanFromTheSecondRunOfADay) {
  MutableSettings().fido_fast_rescan = true;
  At(5, 10, 0);
  Select();
  EXPECT_EQ(event_.FastRescanTime(), 0u);  // no event file yet
  // Leaves a record with the time 10:00, which the later calls of Select read again; none of them
  // writes a new one.
  event_.WriteFile(GetSettings(), kv::Run());
  At(5, 11, 0);
  Select();
  EXPECT_EQ(event_.FastRescanTime(), PackDateTime({2024, 3, 5, 10, 0, 0}));
  // The same run that just qualified for a fast rescan loses it through the option alone.
  kv::Run().options.force_rescan = true;
  Select();
  EXPECT_EQ(event_.FastRescanTime(), 0u);
  kv::Run().options.force_rescan = false;
  // Little more than half a day has passed, but the date word differs, and that is what counts.
  At(6, 0, 30);  // the next day
  Select();
  EXPECT_EQ(event_.FastRescanTime(), 0u);
}

// Compares rule sets directly, without clock or event file. A and B hold equal rules in equal
// order, C the same two swapped, and the first rule belongs to no schedule and must be skipped.
TEST_F(EventsTest, SameEventRulesComparesScheduledRulesInOrder) {
  RouteSet& routes = MutableRoutes();
  routes.rules = {Rule("", 1),
                  Rule("A", 10),
                  Rule("A", 20, Flavour::kHold),
                  Rule("B", 10),
                  Rule("B", 20, Flavour::kHold),
                  Rule("C", 20, Flavour::kHold),
                  Rule("C", 10)};
  EventRecord previous;
  previous.event_name = "A";
  previous.event_rules_used = true;
  EventRecord current;
  current.event_name = "B";
  event_.SetForTest(kv::Run(), previous, current, true);
  EXPECT_TRUE(event_.SameRules(GetRoutes()));
  // The current record started with false, so the true was taken over from the previous one.
  EXPECT_TRUE(event_.Current().event_rules_used);

  current.event_name = "C";  // the same rules in another order
  event_.SetForTest(kv::Run(), previous, current, true);
  EXPECT_FALSE(event_.SameRules(GetRoutes()));
  EXPECT_FALSE(event_.Current().event_rules_used);

  // A still has a rule when D has none, so the sets differ although no pair was ever compared.
  current.event_name = "D";  // no rules of its own
  event_.SetForTest(kv::Run(), previous, current, true);
  EXPECT_FALSE(event_.SameRules(GetRoutes()));
  EXPECT_FALSE(event_.HasRules(GetRoutes()));
  // Neither E nor D has a rule, and two empty sets are equal.
  previous.event_name = "E";
  event_.SetForTest(kv::Run(), previous, current, true);
  EXPECT_TRUE(event_.SameRules(GetRoutes()));

  // Index 3 is the first rule of B. A condition on one side only is enough to make the sets
  // differ.
  routes.rules[3].condition = RouteCondition::kFlags;
  routes.rules[3].condition_flags = "CM";
  previous.event_name = "A";
  current.event_name = "B";
  event_.SetForTest(kv::Run(), previous, current, true);
  EXPECT_FALSE(event_.SameRules(GetRoutes()));
  EXPECT_TRUE(event_.HasRules(GetRoutes()));
}

// A directory under the event file's name makes the write fail without any need for special file
// rights.
TEST_F(EventsTest, UnwritableEventFileIsReported) {
  fs::create_directories(dir_ / "KOREVENT.001");  // a directory in the file's place
  At(5, 12, 0);
  // Prepares the record to be written and has its own output captured, so that the capture below
  // holds the failure messages alone.
  Select();
  ::testing::internal::CaptureStdout();
  event_.WriteFile(GetSettings(), kv::Run());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nCan't write current event\a\nCan't write to " + (dir_ / "KOREVENT.001").string() +
                ": Is a directory\a\n");
  EXPECT_NE(testing::ReadWholeFile(dir_ / "KORVANE.LOG").find("! "), std::string::npos);
  // WriteFile itself prints just the first message; the second one and the exit level come from
  // ReportWriteFailure. The run is not ended.
  EXPECT_EQ(kv::Run().exit_level, kExitWriteError);
}

}  // namespace
}  // namespace kv
