// Tests of the repack decision and of taking the outbound apart.
#include "router/outbound/repack.h"

#include "common/text.h"
#include "router/config/route_file.h"
#include "router/outbound/state_fixture.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_options.h"
#include "router/runtime/terminate.h"

namespace kv {
namespace {

// Checks the repack decision on made-up event records and the unpacking on real files in a
// temporary directory. Decide stores a previous and a current record in the event state, then
// returns the verdict and the console text; Repack runs the whole step and expects success. The
// tests start from known_, change one thing at a time and look at the mask, the files left behind,
// the log and the run state. Contexts from ProcessContext share one event state, so a record set
// through one call is seen by the next.
class RepackTest : public StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    // The values are arbitrary; only a difference between the two records counts.
    known_.route_stamp = 100;
    known_.route_size = 10;
    known_.index_stamp = 200;
    known_.index_size = 20;
    // 10:00 falls in half-hour slot 20, which the time-dependent checks rely on.
    known_.last_run = PackDateTime({2024, 3, 5, 10, 0, 0});
  }
  // The stored values as known; `now` as this run sees them.
  bool Decide(const EventRecord& before, const EventRecord& now, bool known, FidoAddress* mask,
              std::string* console = nullptr) {
    ProcessContext().event.SetForTest(kv::Run(), before, now, known);
    ::testing::internal::CaptureStdout();
    // Output is captured around the decision alone, so the text compared is just what DecideRepack
    // printed.
    bool due = DecideRepack(ProcessContext(), mask);
    std::string out = ::testing::internal::GetCapturedStdout();
    if (console != nullptr) *console = out;
    return due;
  }
  std::string Repack() {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RepackIfNeeded(ProcessContext()), kExitOk);
    return ::testing::internal::GetCapturedStdout();
  }
  int DynamicMessages() {
    int n = 0;
    // Iterating over a missing directory would throw, so it counts as no messages.
    if (!Exists("dyn")) return 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "dyn")) {
      // The comparison adds 1 or 0; both cases of the extension are accepted.
      n += e.path().extension() == ".MSG" || e.path().extension() == ".msg";
    }
    return n;
  }
  // Directory order is unspecified, so callers should search this text and not compare it as a
  // whole.
  std::string DynamicText() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "dyn")) {
      all += Read("dyn/" + e.path().filename().string());
    }
    return all;
  }
  EventRecord known_;
};

TEST_F(RepackTest, DecisionRules) {
  // The only rule belongs to NIGHT, so switching to or from that event is what changes the event
  // rules.
  RouteRule night;
  night.scheduled = true;
  night.schedule_name = "NIGHT";
  night.mask = {2, MaskAny, MaskAny, 0};
  MutableRoutes().rules = {night};

  FidoAddress mask;
  std::string out;
  EventRecord now = known_;
  EXPECT_FALSE(Decide(known_, now, true, &mask, &out));
  EXPECT_EQ(out, "");

  now.route_size = 11;  // the route file was edited
  ASSERT_TRUE(Decide(known_, now, true, &mask, &out));
  EXPECT_TRUE(SameAddress(mask, kRepackAll));
  EXPECT_EQ(out, "Route file was changed\n\n");
  EXPECT_NE(
      Log().find("Route file (" + RouteFilePath(kv::GetSettings(), kv::Run()) + ") was changed"),
      std::string::npos);
  MutableSettings().repack_on_route_change = false;
  // No event rules are in play here, so with the setting off nothing else asks for a repack; the
  // change is still announced.
  EXPECT_FALSE(Decide(known_, now, true, &mask, &out));
  EXPECT_EQ(out, "Route file was changed\n\n");
  MutableSettings().repack_on_route_change = true;

  // Unknown previous state: everything changed, nothing reported.
  ASSERT_TRUE(Decide(UnknownEventRecord(false), known_, false, &mask, &out));
  // An unknown past repacks everything, as its stored values differ from the current ones.
  EXPECT_TRUE(SameAddress(mask, kRepackAll));
  EXPECT_EQ(out, "");

  now = known_;
  now.index_stamp = 201;
  ASSERT_TRUE(Decide(known_, now, true, &mask, &out));
  EXPECT_EQ(out, "Nodelist index was changed\n\n");
  // The stamp still differs from the stored one, so this shows that the zero size alone cancels
  // the change.
  now.index_size = 0;  // an empty index is no change
  EXPECT_FALSE(Decide(known_, now, true, &mask, &out));

  // A switch to an event with other rules.
  now = known_;
  now.event_name = "NIGHT";
  // The previous run had no event rules; HasRules for NIGHT is what opens this check.
  EXPECT_TRUE(Decide(known_, now, true, &mask));
  EventRecord before = known_;
  before.event_name = "NIGHT";
  now.event_name = "";
  EXPECT_FALSE(Decide(before, now, true, &mask));  // NIGHT's rules were not used
  // The records are otherwise the same as in the refused case, so this flag alone turns the
  // answer.
  before.event_rules_used = true;
  EXPECT_TRUE(Decide(before, now, true, &mask));

  // Time-dependent rules and the half-hour of the day.
  now = known_;
  MutableRoutes().has_online_condition = true;
  kv::Run().current_slot = 20;  // known_ ran at 10:00, slot 20
  EXPECT_FALSE(Decide(known_, now, true, &mask));
  kv::Run().current_slot = 21;
  EXPECT_TRUE(Decide(known_, now, true, &mask));
  MutableSettings().conditional_repack = false;
  // Slot 21 still differs from slot 20, but the setting switches the time check off.
  EXPECT_FALSE(Decide(known_, now, true, &mask));
}

TEST_F(RepackTest, RequestedMaskAndDisabledImplicitRepack) {
  FidoAddress mask;
  kv::Run().options.repack_requested = true;
  kv::Run().options.repack_mask = "2:5020/*";
  // Both records are equal, so the request is the only cause and its own mask is kept.
  ASSERT_TRUE(Decide(known_, known_, true, &mask));
  // The star stands for the node only: the point is 0, so the mask does not name the points.
  EXPECT_TRUE(SameAddress(mask, FidoAddress{2, 5020, MaskAny, 0}));

  EventRecord now = known_;
  now.route_size = 11;
  MutableSettings().disable_implicit_repack = true;
  ASSERT_TRUE(Decide(known_, now, true, &mask));  // /R is widened to all
  EXPECT_TRUE(SameAddress(mask, kRepackAll));
  kv::Run().options.repack_requested = false;
  EXPECT_FALSE(Decide(known_, now, true, &mask));
  // Even an unknown previous state, which would otherwise repack everything, gives way to the
  // disabled setting.
  EXPECT_FALSE(Decide(UnknownEventRecord(false), now, false, &mask));
}

TEST_F(RepackTest, UnpacksPacketsOfTheMaskButNeverDirectOrEmptyOnes) {
  const std::string one = TestPacket(PackedMessage("Sysop", "One", "Text one\r"));
  // Names are net and node in hex: 139c is 5020 and 0064 is 100. Below, 00c8 is 200, 00c9 is 201,
  // 012c is 300 and 0190 is 400.
  MakeFile("out/139c0064.cut", one);
  MakeFile("out/139c0064.dut", one);                   // Direct: never
  MakeFile("out/139c00c8.hut", std::string(60, 'E'));  // an empty packet
  MakeFile("out/139c00c9.out", "");
  // A point's packet lies in its boss node's directory, here point 7 of 2:5020/100.
  MakeFile("out/139c0064.pnt/00000007.hut", TestPacket(PackedMessage("Pt", "Pt", "p\r")));
  MakeFile("out.003/00010001.out", one);
  MakeFile("out/139c012c.out", one);
  MakeFile("out/139c012c.bsy", "2\r\n");  // another task holds 2:5020/300
  MakeFile("out/readme.out", one);        // not a node's name
  MakeFile("out/139C0190.HUT", one);      // written by a DOS tool: upper case
  kv::Run().options.repack_requested = true;
  kv::Run().options.repack_mask = "2:*";
  // Equal records rule out the implicit causes, so the mask stays 2:* and zone 3 is left alone.
  ProcessContext().event.SetForTest(kv::Run(), known_, known_, true);
  // Makes the dyn directory, which must exist before Repack opens the base.
  PrepareDynamicBase(ProcessContext());

  std::string out = Repack();
  EXPECT_EQ(out.rfind("Repacking messages...\n", 0), 0u);
  EXPECT_NE(out.find("2:5020/300 is busy now\n"), std::string::npos);
  EXPECT_FALSE(Exists("out/139c0064.cut"));
  EXPECT_FALSE(Exists("out/139c0064.pnt/00000007.hut"));
  EXPECT_TRUE(Exists("out/139c0064.dut"));
  EXPECT_TRUE(Exists("out/139c00c8.hut"));
  EXPECT_TRUE(Exists("out/139c00c9.out"));
  EXPECT_TRUE(Exists("out.003/00010001.out"));  // zone 3 is not in the mask
  EXPECT_TRUE(Exists("out/139c012c.out"));
  EXPECT_TRUE(Exists("out/139c012c.bsy"));
  EXPECT_TRUE(Exists("out/readme.out"));
  // The busy flag taken for the unpacking must be gone afterwards, while the other task's flag
  // above stays.
  EXPECT_FALSE(Exists("out/139c0064.bsy"));
  EXPECT_FALSE(Exists("out/139C0190.HUT"));
  // One message each from 2:5020/100, its point 7 and 2:5020/400.
  EXPECT_EQ(DynamicMessages(), 3);
  std::string text = DynamicText();
  EXPECT_NE(text.find("\x01KVN\xF9Unpacked from 2:5020/100\r"), std::string::npos);
  EXPECT_NE(text.find("\x01KVN\xF9Unpacked from 2:5020/100.7\r"), std::string::npos);
  EXPECT_TRUE(kv::Run().repacked);
  EXPECT_TRUE(kv::Run().scan_dynamic_mail);
  // A busy node raises the exit level of the run, although RepackIfNeeded itself returned kExitOk.
  EXPECT_EQ(kv::Run().exit_level, kExitBusy);

  MutableSettings().create_repack_flag = true;
  MakeRepackFlag(ProcessContext());
  EXPECT_TRUE(Exists("KORREPCK.001"));
}

TEST_F(RepackTest, PacketsOfTheExtensionsInForceAreUnpacked) {
  // FLAVOREXTENSIONS = HXT CXT DXT CPK IXT HLO FLO DLO CLO ILO
  ASSERT_TRUE(
      SetFlavourExtensions({"HXT", "CXT", "DXT", "CPK", "IXT", "HLO", "FLO", "DLO", "CLO", "ILO"}));
  const std::string one = TestPacket(PackedMessage("Sysop", "One", "Text one\r"));
  // Each file has a node or point of its own, so a wrong result points to one extension.
  struct Case {
    const char* file;
    bool unpacked;
  } cases[] = {
      {"out/139c0064.cxt", true},  // Normal
      {"out/139c0065.cpk", true},  // Crash
      {"out/139c0066.hxt", true},  // Hold
      {"out/139c0067.IXT", true},  // Immediate, in another case
      {"out/139c0064.pnt/00000007.cpk", true},
      {"out/139c0068.dxt", false},  // Direct: never
      {"out/139c0069.cut", false},  // not a packet extension now
      {"out/139c006a.out", false},
  };
  for (const Case& c : cases) MakeFile(c.file, one);
  kv::Run().options.repack_requested = true;
  kv::Run().options.repack_mask = "2:*";
  ProcessContext().event.SetForTest(kv::Run(), known_, known_, true);
  PrepareDynamicBase(ProcessContext());
  Repack();
  // The extensions belong to the process and not to the fixture, so they are put back before other
  // tests run.
  ResetFlavourExtensions();
  int unpacked = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(c.file), !c.unpacked) << c.file;
    unpacked += c.unpacked;
  }
  // One message per unpacked packet, five in this table.
  EXPECT_EQ(DynamicMessages(), unpacked);
}

TEST_F(RepackTest, MissingDynamicBaseEndsTheRunWithSixteen) {
  MakeFile("out/139c0064.cut", TestPacket(PackedMessage("Sysop", "One", "Text one\r")));
  // The unknown previous state makes a repack due without a request.
  ProcessContext().event.SetForTest(kv::Run(), UnknownEventRecord(false), known_, false);
  // PrepareDynamicBase is not called, so nothing creates this directory and opening the base
  // fails.
  MutableSettings().dynamic_path = Path("no/such") + "/";
  // The statement runs in a child process. Its changes to memory are lost here, so the checks that
  // follow look only at files: the packet and the log.
  EXPECT_EXIT(Terminate(kv::Run(), RepackIfNeeded(ProcessContext())),
              ::testing::ExitedWithCode(kExitFatal), "");
  EXPECT_TRUE(Exists("out/139c0064.cut"));
  EXPECT_NE(Log().find("Error opening dynamic message base"), std::string::npos);
}

TEST_F(RepackTest, NothingToDoLeavesTheOutboundAlone) {
  MakeFile("out/139c0064.cut", TestPacket(PackedMessage("Sysop", "One", "Text one\r")));
  ProcessContext().event.SetForTest(kv::Run(), known_, known_, true);
  // With equal records and no request the step ends before its first message.
  EXPECT_EQ(Repack(), "");
  EXPECT_TRUE(Exists("out/139c0064.cut"));
  EXPECT_FALSE(kv::Run().scan_dynamic_mail);
  MutableSettings().create_repack_flag = true;
  // The setting alone is not enough: repacked is still false, so no flag file appears.
  MakeRepackFlag(ProcessContext());
  EXPECT_FALSE(Exists("KORREPCK.001"));
}

TEST_F(RepackTest, DynamicMailPendingCarriesIntoTheNextRun) {
  EventRecord before = known_;
  before.dynamic_mail_pending = true;
  ProcessContext().event.SetForTest(kv::Run(), before, known_, true);
  PrepareDynamicBase(ProcessContext());
  EXPECT_TRUE(kv::Run().scan_dynamic_mail);
  EXPECT_TRUE(Exists("dyn"));
  // The flag is true from the first half, so this also shows that it is overwritten and not merely
  // added to.
  ProcessContext().event.SetForTest(kv::Run(), known_, known_, true);
  PrepareDynamicBase(ProcessContext());
  EXPECT_FALSE(kv::Run().scan_dynamic_mail);
}

}  // namespace
}  // namespace kv
