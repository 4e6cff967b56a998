// Tests of the empty outbound cleanup.
#include "router/outbound/cleanup.h"

#include "router/outbound/outbound_names.h"
#include "router/outbound/state_fixture.h"
#include "router/runtime/run_options.h"

namespace kv {
namespace {

// Each test lays out a small outbound tree, sets what may trigger the cleanup, runs it through
// Kill and then checks both the console text and the directories left on disk.
class CleanupTest : public StateFixture {
 protected:
  // Returns what the cleanup printed. A run that goes ahead prints its heading first, so an empty
  // result shows that the cleanup did not start.
  std::string Kill() {
    ::testing::internal::CaptureStdout();
    KillEmptyOutbounds(ProcessContext());
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(CleanupTest, RemovesEmptyPointAndZoneDirectoriesOnly) {
  // The eight hex digits are net and node: 139c is 5020 and 0411 is 1041.
  MakeDir("out/139c0411.pnt");
  MakeFile("out/139c0412.pnt/00000001.cut", "x");
  MakeDir("out.001");
  MakeFile("out.003/007b002d.cut", "x");
  // This root holds nothing but an empty point directory, so it can go only if the inner directory
  // is removed before the root is tried.
  MakeDir("out.004/139c0411.pnt");
  MakeDir("out.xy");
  MakeDir("fidonet.005");  // a root named after the domain
  // Empty too, but its stem is not eight hex digits, so it must not be taken for a point
  // directory.
  MakeDir("out/notapoint.pnt");
  kv::Run().options.kill_empty_outbounds = true;
  std::string out = Kill();

  EXPECT_FALSE(Exists("out/139c0411.pnt"));
  EXPECT_TRUE(Exists("out/139c0412.pnt"));
  EXPECT_FALSE(Exists("out.001"));
  EXPECT_TRUE(Exists("out.003"));
  EXPECT_FALSE(Exists("out.004"));  // its point directory first, then itself
  EXPECT_TRUE(Exists("out.xy"));
  EXPECT_FALSE(Exists("fidonet.005"));
  EXPECT_TRUE(Exists("out/notapoint.pnt"));
  EXPECT_TRUE(Exists("out"));  // the main root stays, even when empty

  EXPECT_EQ(out.rfind("\nSearching for empty outbounds ...\n", 0), 0u);
  EXPECT_NE(out.find("Killed " + Path("out") + "/139c0411.pnt/\n"), std::string::npos);
  EXPECT_NE(out.find("Killed " + Path("out.001") + "/\n"), std::string::npos);
  EXPECT_NE(out.find("Killed " + Path("out.004") + "/139c0411.pnt/\n"), std::string::npos);
  // A root that still holds a file is passed over silently, with no line on the console.
  EXPECT_EQ(out.find("out.003"), std::string::npos);
  std::string log = Log();
  EXPECT_NE(log.find("Searching for empty outbounds ..."), std::string::npos);
  EXPECT_NE(log.find("Parsed \"" + Path("out") + "/\",\"\",\"139c0411\",\".pnt\""),
            std::string::npos);
  EXPECT_NE(log.find("Parsed \"" + dir_.string() + "/\",\"out\",\"\",\"\",\"out\",\".001\""),
            std::string::npos);
}

// The outbound directory just found is taken as there for a moment; one
// the cleanup removed must be made again at once.
TEST_F(CleanupTest, ARemovedPointDirectoryIsMadeAgainAtOnce) {
  const std::string point = Path("out") + "/139c0411.pnt";
  // Made through the run's own directory object, not MakeDir, so that this object has just seen
  // the directory exist when the cleanup removes it.
  ASSERT_TRUE(ProcessContext().directories.Make(point));
  kv::Run().options.kill_empty_outbounds = true;
  Kill();
  ASSERT_FALSE(Exists("out/139c0411.pnt"));
  EXPECT_TRUE(ProcessContext().directories.Make(point));
  // The result of Make alone would not show a stale memory of the directory, so the disk is
  // checked as well.
  EXPECT_TRUE(Exists("out/139c0411.pnt"));
}

TEST_F(CleanupTest, KillEmptyOutboundsRunsOncePerEventWhileKRunsEveryTime) {
  MakeDir("out.001");
  MutableSettings().kill_empty_outbounds = true;
  EventRecord before, now;
  before.event_name = now.event_name = "NIGHT";
  // Both records carry the same event name, so the setting alone must not start a cleanup.
  ProcessContext().event.SetForTest(kv::Run(), before, now, true);
  EXPECT_EQ(Kill(), "");
  EXPECT_TRUE(Exists("out.001"));

  now.event_name = "";
  ProcessContext().event.SetForTest(kv::Run(), before, now, true);
  EXPECT_NE(Kill(), "");
  EXPECT_FALSE(Exists("out.001"));

  MakeDir("out.001");
  MutableSettings().kill_empty_outbounds = false;
  // With the setting off and one record passed as both events, only the run option is left to
  // start the cleanup.
  ProcessContext().event.SetForTest(kv::Run(), before, before, true);
  EXPECT_EQ(Kill(), "");
  kv::Run().options.kill_empty_outbounds = true;
  EXPECT_NE(Kill(), "");
  EXPECT_FALSE(Exists("out.001"));
}

}  // namespace
}  // namespace kv
