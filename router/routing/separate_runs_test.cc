// Two runs in one process, each with settings, a run state, a console, a
// journal, outbound directories and an event of its own: what one scan
// packs, reports, journals and learns of its event, the other never sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "router/outbound/run_context.h"
#include "router/routing/area_scan.h"
#include "router/routing/scan_fixture.h"

namespace kv {
namespace {

// Everything one run owns, below the scratch directory `root`.
struct OwnRun {
  OwnRun(const Settings& base, const std::string& root, int32_t task_number) : settings(base) {
    settings.outbound = root + "out/";
    settings.dynamic_path = root + "dyn/";
    settings.state_dir = root + "state/";
    settings.task_number = task_number;
    run.home_directory = root;
    run.state_directory = settings.state_dir;
    run.task_number = task_number;
    run.current_slot = 20;
    area.kind = AreaKind::kFido;
    area.path = root + "area/";
  }

  RunContext Context() {
    return RunContext{settings, GetRoutes(), run, run.console, journal, directories, event};
  }

  Settings settings;
  RunState run;
  RunJournal journal;
  OutboundDirectories directories;
  EventState event;
  NetmailArea area;
  std::string shown;  // what its scan showed on the console
};

class SeparateRunsTest : public ScanTest {
 protected:
  // Message 1 of `who`'s area: 2:5020/1 to 2:5030/1 with `text`.
  void WriteMessageOf(const std::string& who, const std::string& text) {
    WriteMessage(1, {2, 5030, 1, 0}, msg_attr::kLocal, text);
    scratch_->Write(who + "/area/1.msg", scratch_->Read("area/1.msg"));
  }
  // The attribute word of message 1 of `who`'s area.
  uint16_t AttributesOf(const std::string& who) const {
    const std::string bytes = scratch_->Read(who + "/area/1.msg");
    if (bytes.size() < msg_format::kHeaderSize) return 0;
    const size_t at = msg_format::kAttributeOffset;
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
  }
  // Sets up the directories of `who` and returns its root.
  std::string Root(const std::string& who) {
    for (const char* dir : {"/area", "/out", "/state", "/dyn"}) scratch_->Mkdir(who + dir);
    return scratch_->File(who + "/");
  }
};

TEST_F(SeparateRunsTest, EachRunPacksReportsAndJournalsOnlyItsOwn) {
  AddRule(Flavour::kNormal, "2:5030/1", "2:5030/*");
  OwnRun a(GetSettings(), Root("a"), 1);
  OwnRun b(GetSettings(), Root("b"), 2);
  WriteMessageOf("a", "From run A\r");
  WriteMessageOf("b", "From run B\r");
  scratch_->Write("b/out/13a60001.bsy", "");  // another program holds b's hop
  ASSERT_EQ(a.journal.Open(a.run.StateDirectory()), 0);
  ASSERT_EQ(b.journal.Open(b.run.StateDirectory()), 0);
  ASSERT_NE(a.journal.Path(), b.journal.Path());

  const RunContext context_a = a.Context();
  const RunContext context_b = b.Context();
  // The batch holds its console lines back through the console's
  // diversion, so what a scan shows is taken from the standard output.
  ::testing::internal::CaptureStdout();
  ScanArea(context_a, a.area, false);
  a.shown = ::testing::internal::GetCapturedStdout();
  const std::string journal_a = testing::ReadWholeFile(a.journal.Path());
  ::testing::internal::CaptureStdout();
  ScanArea(context_b, b.area, false);
  b.shown = ::testing::internal::GetCapturedStdout();
  const std::string journal_b = testing::ReadWholeFile(b.journal.Path());

  // a's mail went to a's outbound alone; b's stayed for its busy hop.
  ASSERT_TRUE(scratch_->Exists("a/out/13a60001.out"));
  const std::string packet = scratch_->Read("a/out/13a60001.out");
  EXPECT_NE(packet.find("From run A"), std::string::npos);
  EXPECT_EQ(packet.find("From run B"), std::string::npos);
  EXPECT_FALSE(scratch_->Exists("b/out/13a60001.out"));
  EXPECT_FALSE(scratch_->Exists("out/13a60001.out"));  // the process's outbound
  EXPECT_EQ(AttributesOf("a"), msg_attr::kLocal | msg_attr::kSent);
  EXPECT_EQ(AttributesOf("b"), msg_attr::kLocal);

  // Each run's report, exit level and totals tell only of its own mail.
  EXPECT_NE(a.shown.find("Packed msg 2:5020/1 --> 2:5030/1"), std::string::npos) << a.shown;
  EXPECT_EQ(a.shown.find("busy"), std::string::npos) << a.shown;
  EXPECT_NE(b.shown.find("2:5030/1 is busy now"), std::string::npos) << b.shown;
  EXPECT_EQ(b.shown.find("Packed"), std::string::npos) << b.shown;
  EXPECT_EQ(a.run.exit_level, 0);
  EXPECT_EQ(b.run.exit_level, kExitBusy);
  EXPECT_TRUE(a.run.totals.busy_nodes.empty());
  EXPECT_EQ(b.run.totals.busy_nodes.size(), 1u);
  EXPECT_EQ(kv::Run().exit_level, 0);  // the process's run took no part
  EXPECT_TRUE(kv::Run().totals.busy_nodes.empty());

  // a's journal names a's packet; b's journal knows nothing of it.
  EXPECT_NE(journal_a.find(a.settings.outbound + "13a60001.out"), std::string::npos) << journal_a;
  EXPECT_EQ(journal_b.find("13a60001.out"), std::string::npos) << journal_b;
  a.journal.Close();
  b.journal.Close();
  EXPECT_FALSE(std::filesystem::exists(a.journal.Path()));
  EXPECT_FALSE(std::filesystem::exists(b.journal.Path()));
}

// Two runs in different events: each routes by its own event's rules and
// only its own record learns that a rule of its event was used.
TEST_F(SeparateRunsTest, EachRunRoutesByItsOwnEvent) {
  AddRule(Flavour::kNormal, "2:5030/1", "2:5030/*");
  AddRule(Flavour::kCrash, "2:5030/1", "2:5030/*", "NIGHT");
  OwnRun a(GetSettings(), Root("a"), 1);
  OwnRun b(GetSettings(), Root("b"), 2);
  a.event.Current().event_name = "NIGHT";
  WriteMessageOf("a", "From run A\r");
  WriteMessageOf("b", "From run B\r");
  ASSERT_EQ(a.journal.Open(a.run.StateDirectory()), 0);
  ASSERT_EQ(b.journal.Open(b.run.StateDirectory()), 0);

  const RunContext context_a = a.Context();
  const RunContext context_b = b.Context();
  ::testing::internal::CaptureStdout();
  ScanArea(context_a, a.area, false);
  ScanArea(context_b, b.area, false);
  const std::string shown = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(scratch_->Exists("a/out/13a60001.cut")) << shown;
  EXPECT_FALSE(scratch_->Exists("a/out/13a60001.out"));
  EXPECT_TRUE(scratch_->Exists("b/out/13a60001.out")) << shown;
  EXPECT_FALSE(scratch_->Exists("b/out/13a60001.cut"));
  EXPECT_TRUE(a.event.Current().event_rules_used);
  EXPECT_FALSE(b.event.Current().event_rules_used);
  EXPECT_FALSE(ProcessContext().event.Current().event_rules_used);
  a.journal.Close();
  b.journal.Close();
}

}  // namespace
}  // namespace kv
