// Tests of the polls of the current event.
#include "router/routing/polls.h"

#include "common/text.h"
#include "router/outbound/state_fixture.h"

namespace kv {
namespace {

// Checks which polls are made and what each leaves in the outbound, on the console, in the log and
// in the exit level. AddPoll queues entries in the shared route settings, and Poll then runs
// MakePolls over them and hands back the console output, which a test compares with the exact
// text. The event and any files already in the way must therefore be set up before Poll is called.
class PollsTest : public StateFixture {
 protected:
  void AddPoll(const FidoAddress& a, Flavour f, bool packet, const std::string& event = "") {
    PollEntry p;
    p.address = a;
    p.flavour = f;
    p.packet_poll = packet;
    p.schedule_name = event;
    MutableRoutes().polls.push_back(p);
  }
  std::string Poll() {
    ::testing::internal::CaptureStdout();
    MakePolls(ProcessContext());
    return ::testing::internal::GetCapturedStdout();
  }
  const FidoAddress node_{2, 5020, 100, 0};
};

// The last run is compared with the event's start at 23:00: a run at 22:00 lies before it, so the
// poll is made, while one at 23:30 lies within the event and suppresses it.
TEST_F(PollsTest, OncePerEventAndAgainAfterTheEventChanged) {
  AddPoll(node_, Flavour::kHold, false, "NIGHT");
  AddPoll({2, 5020, 200, 0}, Flavour::kNormal, false, "");
  uint32_t start = PackDateTime({2024, 3, 5, 23, 0, 0});
  EventRecord before, now;
  before.event_name = now.event_name = "NIGHT";
  before.last_run = PackDateTime({2024, 3, 5, 22, 0, 0});  // before the event began
  ProcessContext().event.SetForTest(kv::Run(), before, now, true, start);
  EXPECT_EQ(Poll(), "Polling Hold 2:5020/100 ...\n\n");
  // File names are net and node in hex: 5020 is 139c and 100 is 0064.
  EXPECT_TRUE(Exists("out/139c0064.hlo"));
  EXPECT_FALSE(Exists("out/139c00c8.flo"));  // not of this event
  EXPECT_NE(Log().find("Polling Hold 2:5020/100"), std::string::npos);

  before.last_run = PackDateTime({2024, 3, 5, 23, 30, 0});  // a run within the event
  ProcessContext().event.SetForTest(kv::Run(), before, now, true, start);
  EXPECT_EQ(Poll(), "");

  // With no current event the unscheduled poll gets its turn. The new start, midnight, is later
  // than the last run at 23:30, so the polls are due again.
  now.event_name = "";
  ProcessContext().event.SetForTest(kv::Run(), before, now, true,
                                    PackDateTime({2024, 3, 6, 0, 0, 0}));
  EXPECT_EQ(Poll(), "Polling Normal 2:5020/200 ...\n\n");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "out/139c00c8.flo"), 0u);
}

TEST_F(PollsTest, PacketPollWritesAnEmptyPacketOnlyWhereNoneWaits) {
  MutableSettings().links[0].type = PacketType::k20;
  AddPoll(node_, Flavour::kCrash, true);
  AddPoll({2, 5020, 200, 0}, Flavour::kCrash, true);
  // Mail already waits for this node, so its poll is still announced but must leave these 100
  // bytes untouched.
  MakeFile("out/139c00c8.cut", std::string(100, 'P'));
  kv::Run().scan_dynamic_mail = true;  // the dynamic scan prints its own gap
  EXPECT_EQ(Poll(), "Polling Crash PKT 2:5020/100 ...\nPolling Crash PKT 2:5020/200 ...\n");
  std::string packet = Read("out/139c0064.cut");
  // An empty packet is the 58-byte header plus the two zero bytes that end a packet.
  ASSERT_EQ(packet.size(), 60u);
  EXPECT_EQ(packet.substr(58), std::string(2, '\0'));
  EXPECT_EQ(packet[18], 2);  // packet type 2
  EXPECT_EQ(Read("out/139c00c8.cut"), std::string(100, 'P'));
  EXPECT_FALSE(Exists("out/139c0064.bsy"));
  EXPECT_FALSE(Exists("out/139c00c8.bsy"));
  EXPECT_NE(Log().find("Generated PKT v2.0 " + Path("out") + "/139c0064.cut"), std::string::npos);
}

TEST_F(PollsTest, BusyNodeIsReportedAndOtherPollsGoOn) {
  // The flag holds back both kinds of poll for node 100, yet the third poll, to node 200, must
  // still be made.
  MakeFile("out/139c0064.bsy", "2\r\n");
  AddPoll(node_, Flavour::kCrash, true);
  AddPoll(node_, Flavour::kHold, false);
  AddPoll({2, 5020, 200, 0}, Flavour::kHold, false);
  std::string out = Poll();
  EXPECT_EQ(out,
            "Polling Crash PKT 2:5020/100 ...\n2:5020/100 is busy now\n"
            "Polling Hold 2:5020/100 ...\n2:5020/100 is busy now\n"
            "Polling Hold 2:5020/200 ...\n\n");
  EXPECT_FALSE(Exists("out/139c0064.cut"));
  EXPECT_TRUE(Exists("out/139c00c8.hlo"));
  EXPECT_EQ(kv::Run().exit_level, kExitBusy);
}

TEST_F(PollsTest, UncreatableDirectoryGivesItsCode) {
  // A file where the zone directory belongs: the point directory in it
  // cannot be made.
  MakeFile("out.003", "x");
  AddPoll({3, 1, 1, 1}, Flavour::kHold, false);
  AddPoll({3, 1, 1, 1}, Flavour::kHold, true);
  std::string out = Poll();
  // The directory that could not be made is named with the system's reason.
  const std::string why = "Can't create directory " + Path("out.003") + ": File exists\n\n";
  // The same obstacle gives different codes: 151 for a flow file poll, 1 for a packet poll.
  EXPECT_NE(out.find("Polling Hold 3:1/1.1 ...\nError 151\a\n" + why), std::string::npos) << out;
  EXPECT_NE(out.find("Polling Hold PKT 3:1/1.1 ...\nError 1\a\n" + why), std::string::npos)
      << out;
  std::string log = Log();
  EXPECT_NE(log.find("Error 151 while polling 3:1/1.1"), std::string::npos);
  EXPECT_NE(log.find("Error 1 while polling PKT 3:1/1.1"), std::string::npos);
  EXPECT_NE(log.find("Can't create directory " + Path("out.003")), std::string::npos) << log;
  EXPECT_EQ(kv::Run().exit_level, kExitWriteError);
}

}  // namespace
}  // namespace kv
