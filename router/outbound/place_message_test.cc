// Placing messages: the packet of the hop and flavour in lower case, a new
// header only for a missing or empty packet, the busy flag held over the
// write and refused for a busy node, file boxes, and the failure codes.
#include "router/outbound/place_message.h"

#include <gtest/gtest.h>

#include "router/outbound/busy_report.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_test_fixture.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/test_message.h"

namespace kv {
namespace {

// Runs ChoosePacket and AppendToPacket on real files and checks the return codes, packets, log and
// console they leave. Place and PlaceFor keep the PacketPlace as a local, so the busy flag is
// released when they return; Place therefore looks for the flag between the two steps. Placements
// within one test build on each other, because packets, flags and the run's record of whole
// packets stay. Net 5020 is 0x139C and node 100 is 0x0064, which gives the file stem 139c0064 used
// throughout.
const FidoAddress kHop{2, 5020, 100, 0};
const FidoAddress kPacketOrigin{2, 5020, 1, 0};

class PlaceMessageTest : public OutboundTest {
 protected:
  void SetUp() override {
    OutboundTest::SetUp();
    // Also drops the shared file object, so each test starts with a new one. The buffer is large
    // enough for a test message to go out in one write, which the disk-full case in FailureCodes
    // counts on.
    SetPacketBufferSize(65520);
    message_.text = "Hello\r";
    details_.written = {2026, 12, 20, 12, 0, 0};
    args_.add_via = false;
    args_.via_address = kPacketOrigin;
    args_.origin = message_.orig;
    args_.destination = message_.dest;
    link_.password = "PW";
    link_.type = PacketType::k22;
  }
  // Both steps for kHop, with the decision between them that notes what
  // it sees.
  uint16_t Place(Flavour flavour = Flavour::kCrash) {
    PacketPlace place;
    const uint16_t chosen =
        ChoosePacket(ProcessContext(), kHop, flavour, link_, kPacketOrigin, &place);
    // Copied before the early return, because a busy node is itself a reason for that return.
    busy_node_ = place.busy_node();
    if (chosen != kOutboundDone) return chosen;
    ++prepared_;
    flag_held_ = Exists("out/139c0064.bsy");
    PackedMessageArgs args = args_;
    args.first_note = "note";
    return AppendToPacket(kv::Run(), place, message_, details_, args, &result_);
  }
  // Both steps for `hop`, nothing decided between them.
  uint16_t PlaceFor(const FidoAddress& hop) {
    PacketPlace place;
    const uint16_t chosen =
        ChoosePacket(ProcessContext(), hop, Flavour::kCrash, link_, kPacketOrigin, &place);
    if (chosen != kOutboundDone) return chosen;
    return AppendToPacket(kv::Run(), place, message_, details_, args_, &result_);
  }

  TestMessage message_;
  MessageDetails details_;
  PackedMessageArgs args_;
  LinkEntry link_;
  PackedMessageResult result_;
  FidoAddress busy_node_;
  int prepared_ = 0;
  bool flag_held_ = false;
};

TEST_F(PlaceMessageTest, FirstMessageMakesThePacketAndHoldsTheFlag) {
  ASSERT_EQ(Place(), 0);
  const std::string packet = Read("out/139c0064.cut");
  ASSERT_GT(packet.size(), 60u);
  // The empty date does no harm: a 2.2 header has no time fields, so it matches whatever the clock
  // said.
  const PacketHeader header =
      BuildPacketHeader(PacketType::k22, kPacketOrigin, kHop, "fidonet", "fidonet", "PW", {});
  EXPECT_EQ(packet.substr(0, 58), std::string(header.begin(), header.end()));
  EXPECT_NE(packet.find("\rKorvane on 2:5020/1 notifies: note\r\rHello\r"), std::string::npos);
  // One zero ends the message text and two are the packet terminator.
  EXPECT_EQ(packet.substr(packet.size() - 3), std::string(3, '\0'));
  EXPECT_EQ(prepared_, 1);
  EXPECT_TRUE(flag_held_);
  EXPECT_EQ(Entries("out"), 1);  // the flag is gone again
  EXPECT_NE(Read("korvane.log").find("KVN Generated PKT v2.2 " + Out() + "139c0064.cut\r\n"),
            std::string::npos);

  const size_t first_size = packet.size();
  ASSERT_EQ(Place(), 0);
  // Header and terminator, 60 bytes, are there only once. If the first packet has 200 bytes, its
  // message has 140, and the second placement makes it 340.
  EXPECT_EQ(Read("out/139c0064.cut").size(), 2 * first_size - 60);
  EXPECT_EQ(Read("korvane.log").find("Generated PKT", Read("korvane.log").find("Generated") + 1),
            std::string::npos);
}

TEST_F(PlaceMessageTest, EmptyPacketGetsAHeaderAndAnUpperCaseOneIsAppendedTo) {
  Write("out/139c0064.hut", "");
  link_.type = PacketType::k20;
  ASSERT_EQ(Place(Flavour::kHold), 0);
  // The version word at offset 18 is 2 in all three types, so it is the log line below that tells
  // 2.0 from the link's usual 2.2.
  EXPECT_EQ(Read("out/139c0064.hut").substr(18, 2), std::string("\x02\x00", 2));
  EXPECT_NE(Read("korvane.log").find("Generated PKT v2.0 "), std::string::npos);

  // Sixty bytes are a header and terminator without messages, so the packet counts as whole and
  // gets no new header.
  Write("out/139C0064.OUT", std::string(60, '\0'));
  ASSERT_EQ(Place(Flavour::kNormal), 0);
  EXPECT_FALSE(Exists("out/139c0064.out"));
  EXPECT_GT(Read("out/139C0064.OUT").size(), 60u);
  const std::string log = Read("korvane.log");
  EXPECT_EQ(log.find("Generated PKT", log.find("Generated PKT") + 1), std::string::npos);
}

TEST_F(PlaceMessageTest, BusyNodeGetsNothing) {
  // The upper-case name must be found as well, and the flag must survive with its content, since
  // it belongs to someone else.
  Write("out/139C0064.BSY", "7\r\n");
  EXPECT_EQ(Place(), kOutboundBusy);
  EXPECT_EQ(FormatAddress(busy_node_), "2:5020/100");
  EXPECT_EQ(prepared_, 0);
  EXPECT_EQ(Entries("out"), 1);
  EXPECT_EQ(Read("out/139C0064.BSY"), "7\r\n");
}

TEST_F(PlaceMessageTest, FileBoxes) {
  link_.file_box = Path("box/");
  ASSERT_EQ(Place(), 0);  // box only: no flag, no outbound packet
  EXPECT_EQ(Entries("out"), 0);
  ASSERT_EQ(Entries("box"), 1);
  const std::string name =
      std::filesystem::directory_iterator(dir_ / "box")->path().filename().string();
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.substr(8), ".PKT");
  // The first character that is no upper-case hex digit is the dot at index 8, so all eight before
  // it are.
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), 8u);

  // With this set the box is only the way out for a busy node; without it the box is used at once
  // and no flag is taken.
  link_.busy_box = true;
  ASSERT_EQ(Place(), 0);  // free node: the outbound
  EXPECT_TRUE(Exists("out/139c0064.cut"));
  Write("out/139c0064.bsy", "");
  ASSERT_EQ(Place(), 0);  // busy node: the box
  EXPECT_EQ(Entries("box"), 2);
  // ChoosePacket notes the busy hop before it turns to the box, so the hop is known although the
  // placement succeeded.
  EXPECT_EQ(FormatAddress(busy_node_), "2:5020/100");

  // The flag written above is still there, so the choice goes to the box again, and a plain file
  // stands where its directory should be.
  link_.file_box = Path("box/a-file/");
  Write("box/a-file", "");
  EXPECT_EQ(Place(), kOutboundNoBoxDir);
}

TEST_F(PlaceMessageTest, FailureCodes) {
  // A plain file takes the name of zone 3's directory, so that cannot be made.
  Write("out.003", "");
  EXPECT_EQ(PlaceFor({3, 1, 1, 0}), kOutboundNoPacketDir);

  // Zone 4098 has no directory of its own: the message stays unpacked,
  // not mixed into zone 2's.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(PlaceFor({4098, 1, 2, 0}), kOutboundPackFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), UnnamedZoneText({4098, 1, 2, 0}) + "\n");
  EXPECT_NE(Read("korvane.log").find("KVN " + UnnamedZoneText({4098, 1, 2, 0})), std::string::npos);
  // 4098 is 0x1002, whose last three hex digits are those of zone 2.
  EXPECT_FALSE(Exists("out.002"));

  ASSERT_EQ(Place(), kOutboundDone);
  const std::string packed = Read("out/139c0064.cut");
  platform::FaultHooks fail_writes;
  bool failed = false;  // the packet's one write of the message fails, nothing else
  fail_writes.write = [&failed](platform::FileHandle, size_t count) -> uint16_t {
    // Answering 0 lets a write through. Small writes such as the flag's pass, the first one above
    // 40 bytes fails, and `failed` then lets the log line about it be written.
    if (failed || count <= 40) return 0;
    failed = true;
    return platform::kDosDiskFull;
  };
  platform::SetFaultHooks(&fail_writes);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Place(), kOutboundPackFailed);
  // The hooks are a local passed by address, so they are taken out again before the test goes on.
  platform::SetFaultHooks(nullptr);
  const std::string name = Out() + "139c0064.cut";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Can't pack msg to " + name + ": No space left on device\n");
  const std::string log = Read("korvane.log");
  const size_t line = log.rfind('\n', log.find("KVN Can't pack msg to " + name));
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log[line + 1], '!') << log;
  EXPECT_EQ(Read("out/139c0064.cut"), packed) << "cut back to the message before";
  EXPECT_FALSE(Exists("out/139c0064.bsy"));

  platform::FaultHooks hooks;
  // Only the direct packet is refused; the busy flag can still be taken, so the failure comes from
  // writing the header.
  hooks.open = [](const std::string& path, uint8_t) -> uint16_t {
    return path.find(".dut") != std::string::npos ? platform::kDosAccessDenied : 0;
  };
  platform::SetFaultHooks(&hooks);
  EXPECT_EQ(Place(Flavour::kDirect), kOutboundHeaderFailed);
  platform::SetFaultHooks(nullptr);
  // The flag goes even when the choice fails after taking it, because the PacketPlace owns the
  // lock.
  EXPECT_FALSE(Exists("out/139c0064.bsy"));
}

TEST_F(PlaceMessageTest, ADamagedPacketIsSetAsideAndANewOneBegun) {
  const std::string whole = std::string(58, 'H') + std::string(2, '\0');
  struct Case {
    const char* what;
    std::string content;
    bool set_aside;
    Flavour flavour;  // one packet per case: a run checks a packet once
    const char* name;
  };
  // The second case ends inside a message, yet it is set aside too: cutting back needs a flag
  // taken over from a dead run, and there is none here.
  const Case cases[] = {
      {"59 bytes", std::string(59, '\0'), true, Flavour::kCrash, "139c0064.cut"},
      {"no terminator", whole.substr(0, 58) + std::string("\x02\x00", 2) + std::string(40, 'x'),
       true, Flavour::kHold, "139c0064.hut"},
      {"bytes behind the terminator", whole + "junk", true, Flavour::kNormal, "139c0064.out"},
      {"an empty packet", whole, false, Flavour::kImmediate, "139c0064.iut"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("out/") + c.name;
    Write(name, c.content);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Place(c.flavour), kOutboundDone) << c.what;
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Exists(name + ".bad"), c.set_aside) << c.what;
    if (c.set_aside) {
      EXPECT_EQ(Read(name + ".bad"), c.content) << c.what;
      EXPECT_NE(console.find("Damaged packet " + Out() + c.name + " set aside as " + Out() +
                             c.name + ".bad\a\n"),
                std::string::npos)
          << console;
    } else {
      EXPECT_EQ(console, "") << c.what;
    }
    const std::string packet = Read(name);
    ASSERT_GT(packet.size(), whole.size()) << c.what;
    EXPECT_EQ(packet.compare(packet.size() - 3, 3, std::string(3, '\0')), 0) << c.what;
    EXPECT_FALSE(Exists("out/139c0064.bsy")) << c.what;
  }
}

TEST_F(PlaceMessageTest, ATornTailADeadRunOfOursLeftIsCutBackNotSetAside) {
  ASSERT_EQ(Place(), kOutboundDone);
  // Drops the terminator and repeats the first 40 bytes of the message behind it. For a whole
  // packet of 200 bytes the torn message begins at 198 and the file has 238; cutting to 198 + 2
  // restores 200 with a zero terminator.
  const std::string whole = Read("out/139c0064.cut");
  // A killed run of ours held the node and got part of a message in.
  Write("out/139c0064.cut", whole.substr(0, whole.size() - 2) + whole.substr(58, 40));
  Write("out/139c0064.bsy", "1\r\npid 99999999 korvane\r\n");  // no such process
  ::testing::internal::CaptureStdout();
  // This run already knows the packet as whole from the first placement; only the stale flag makes
  // it check again.
  EXPECT_EQ(Place(), kOutboundDone);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Removed stale busy flag " + Out() + "139c0064.bsy"), std::string::npos)
      << console;
  EXPECT_NE(console.find("Packet " + Out() + "139c0064.cut cut back to " +
                         std::to_string(whole.size()) + " bytes"),
            std::string::npos)
      << console;
  EXPECT_FALSE(Exists("out/139c0064.cut.bad"));
  const std::string now = Read("out/139c0064.cut");
  EXPECT_EQ(now.substr(0, whole.size() - 2), whole.substr(0, whole.size() - 2));
  EXPECT_EQ(now.size(), 2 * whole.size() - 60) << "the old message and the new one";
  EXPECT_FALSE(Exists("out/139c0064.bsy"));
}

}  // namespace
}  // namespace kv
