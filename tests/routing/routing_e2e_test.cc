// korvane routing real netmail: a small nodelist compiled by tamreld, a
// configuration and route file, a *.MSG netmail area; after the run the
// outbound holds the packets, flow and request files it should, the
// messages are marked sent or deleted, bounces are generated and packed,
// and a busy node gives exit code 2. crashmail then tosses a packet korvane
// wrote and finds the message intact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "nodelist/sample_nodelist.h"
#include "tests/routing/e2e_support.h"

namespace kv::e2e {
namespace {

// Several outcomes rest on what this list holds. Both 2:5030/99 and 2:5030/98 are missing from it
// so that mail to them is bounced, and 2:5030/3 has the keyword Hold so that its mail ends in a
// .hut packet. Net 5050 comes from NodelistText, and its place after these lines keeps it in
// region 50, which the mask 2:50/# needs.
constexpr char kNodelist[] =
    ";A Test nodelist for korvane\r\n"
    "Zone,2,Zone_Two,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
    "Region,50,Region_50,Earth,Region_Coord,-Unpublished-,300,CM\r\n"
    "Host,5020,Net_5020,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Our_Node,Earth,Our_Sysop,-Unpublished-,300,CM\r\n"
    ",5,Local_Node,Earth,Five,-Unpublished-,300,XA\r\n"
    ",100,Uplink,Earth,Up_Sysop,-Unpublished-,300,CM\r\n"
    "Host,5030,Net_5030,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Remote,Earth,Remote_Sysop,-Unpublished-,300,CM\r\n"
    ",2,Other,Earth,Other_Sysop,-Unpublished-,300,CM\r\n"
    "Hold,3,Held,Earth,Held_Sysop,-Unpublished-,300,CM\r\n"
    "Host,5040,Net_5040,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",7,Boss,Earth,Boss_Sysop,-Unpublished-,300,CM\r\n";

// The nodelist above, and net 5050 with a hub, a node under it, and a node
// line longer than 255 characters (2:5050/8, whose middle reads like a line
// for 2:5050/12) before its last node 2:5050/9.
std::string NodelistText() {
  // The conversion to std::string makes the + operators join strings, not pointers. The literal
  // after LongNodeLine starts with CR LF to end that long line; without it the entry for node 9
  // would run on from the long one and 2:5050/9 would not have a line of its own.
  return std::string(kNodelist) +
         "Host,5050,Net_5050,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
         "Hub,10,Hub_Ten,Earth,Hub_Sysop,-Unpublished-,300,CM\r\n"
         ",11,Under_Hub,Earth,Eleven,-Unpublished-,300,CM\r\n" +
         LongNodeLine() + "\r\n,9,After_Long,Earth,Nine,-Unpublished-,300,CM\r\n";
}

// Bits of the message's attribute word, combined with | when a message is stored and tested with &
// after a run. Some tests also use bare bits with no name here, such as 0x4000 for an audit
// request.
constexpr uint16_t kLocal = 0x0100;
constexpr uint16_t kInTransit = 0x0020;
// Tests read this bit back to tell a processed message from one left for a later run. It also
// stands on messages that were bounced or turned into file requests, so it does not prove that a
// packet was written.
constexpr uint16_t kSent = 0x0008;
// Together with Local it has korvane delete the message once packed, so the test looks for a
// missing file and not for the Sent bit.
constexpr uint16_t kKillSent = 0x0080;
constexpr uint16_t kFileAttach = 0x0010;
constexpr uint16_t kFileRequest = 0x0800;
constexpr uint16_t kPrivate = 0x0001;

// The shell's "command -v" gives status 0 when it finds the program, and its output is thrown
// away. The tests that need crashmail skip themselves when this is false, so they do not fail on a
// machine without it.
bool CrashmailInstalled() { return std::system("command -v crashmail >/dev/null 2>&1") == 0; }

// Keeps one korvane node in a directory named after the test. SetUp prepares the nodelist and
// default routes. A test then calls WriteConfig, stores mail with Message, calls RunKorvane and
// reads the outbound with PacketFor. Files stay between runs within a test, which is how second
// runs are checked.
class RoutingE2eTest : public ::testing::Test {
 protected:
  // GoogleTest has already set the current test when it constructs the fixture, so the pointer is
  // valid here. Using the test's name gives the tests of this fixture different directories.
  RoutingE2eTest() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // A failed ASSERT here keeps the test body from running, so no test routes with a nodelist that
  // did not compile. KORVANE.CFG is not written here: a test has to call WriteConfig before its
  // first run.
  void SetUp() override {
    WriteFile(dir_ / "nodelist/NODELIST.123", NodelistText());
    WriteFile(dir_ / "nodelist/Tamrel.cfg",
              "BASEDIR " + (dir_ / "nodelist") + "\r\nNODELIST NODELIST.123\r\n");
    // korvane is pointed at this directory by the NODELIST setting, so the list must be compiled
    // before the first run. A test that changes Tamrel.cfg has to run tamreld again, as the one
    // with two nodelists does.
    const ProgramRun tamreld = RunProgram("tamreld", "", dir_ / "nodelist");
    ASSERT_EQ(tamreld.exit_code, 0) << tamreld.output;
    fs::create_directories(dir_ / "netmail");
    fs::create_directories(dir_ / "out");
    // By default mail for net 5030 goes to the uplink as Crash, which gives 139c0064.cut, and mail
    // for our own net goes straight to the node as Normal, which gives an .out file. Nets 5040 and
    // 5050 have no rule here, so tests that need one write their own route file.
    WriteFile(dir_ / "route.cfg",
              "ROUTECRASH 2:5020/100 2:5030/*\r\n"
              "SENDNORMAL 2:5020/*\r\n");
  }

  // The node's configuration; area is the NETMAIL value (our *.MSG area
  // when empty).
  void WriteConfig(const std::string& extra = "", const std::string& address = "2:5020/1",
                   const std::string& area = "") {
    // The extra text goes last, while [MAIN] is still the open section. It can therefore add
    // settings to [MAIN], give one again after its default, as with PRETTYPRINT, or open a section
    // such as [LINK]. Lines in extra need their own CR LF. CHECKLISTED = 2:* has unlisted zone 2
    // destinations bounced; another zone needs a further line.
    WriteFile(dir_ / "KORVANE.CFG",
              "[MAIN]\r\n"
              "ADDRESS = " +
                  address +
                  "\r\n"
                  "NETMAIL = " +
                  (area.empty() ? "FIDO," + (dir_ / "netmail") : area) +
                  "\r\n"
                  "OUTBOUND = " +
                  (dir_ / "out") +
                  "\r\n"
                  "NODELIST = " +
                  (dir_ / "nodelist") +
                  "\r\n"
                  "DYNAMICPATH = " +
                  (dir_ / "dyn") +
                  "\r\n"
                  "ROUTE = " +
                  (dir_ / "route.cfg") +
                  "\r\n"
                  "LOGFILE = " +
                  (dir_ / "korvane.log") +
                  "\r\n"
                  "PRETTYPRINT = No\r\n"
                  "PRETTYMAIL = No\r\n"
                  "CHECKLISTED = 2:*\r\n" +
                  extra);
  }

  // The number becomes the file name without padding, so 1 gives netmail/1.msg. It is 64 bits wide
  // because one test stores 2147483648, which does not fit in a signed 32-bit integer.
  void Message(int64_t number, const StoredMessage& m) {
    WriteFile(dir_ / ("netmail/" + std::to_string(number) + ".msg"), MsgBytes(m));
  }

  // Fills in fixed values that the tests later look for: subject "Hello", sender "Sender Name",
  // addressee "Remote User" and a MSGID ending in 1a2b3c4d. File messages overwrite the subject
  // afterwards. The body may start or end with further control lines, such as #ROUTE or Via.
  static StoredMessage Netmail(const std::string& orig, const std::string& dest, uint16_t attr,
                               const std::string& body) {
    return NetmailMessage(orig, dest, attr, body);
  }

  // Runs in the node's directory and hands that directory over in KORVANE, which is where
  // WriteConfig puts KORVANE.CFG. The caller checks the exit code, since 2 is the expected result
  // for a busy node.
  ProgramRun RunKorvane(const std::string& args = "") {
    return RunProgram("korvane", args, dir_.path().string(), "KORVANE='" + (dir_ / "") + "'");
  }

  // Names are the net and node as four hexadecimal digits each: 2:5020/100 is 0x139c and 0x0064,
  // so 139c0064. The extension tells the flavour: .cut Crash, .dut Direct, .out Normal and .hut
  // Hold.
  Packet PacketFor(const std::string& name) {
    const std::string path = dir_ / ("out/" + name);
    // GoogleTest's fatal assertions need a void function, so a missing packet is reported here
    // without stopping the test. Callers therefore have to check the number of messages with
    // ASSERT before they index into them.
    EXPECT_TRUE(fs::exists(path)) << name << " in "
                                  << ::testing::PrintToString(ListDir(dir_ / "out"));
    return ParsePacket(ReadFile(path));
  }

  // Tosses packet with crashmail as node 2:5020/100 into the netmail area
  // area_line ("MSG <dir>" or "JAM <base>"); returns crashmail's exit code.
  int CrashmailToss(const std::string& packet, const std::string& area_line) {
    // A second system's directories live under the node's own scratch directory, so both sides of
    // the exchange belong to the same test.
    const std::string cm = dir_ / "cm";
    for (const char* d : {"outbound", "tmp", "packets", "netmail", "in", "jam"}) {
      fs::create_directories(cm + "/" + d);
    }
    // The AKA is the uplink's address because the packets tossed here are named and addressed for
    // 2:5020/100. The netmail area comes from the caller, which lets the same settings serve a
    // *.MSG directory and a JAM base.
    WriteFile(cm + "/crashmail.prefs",
              "LOGLEVEL 3\nLOGFILE \"" + cm + "/crashmail.log\"\nDUPEMODE IGNORE\nOUTBOUND \"" +
                  cm + "/outbound\"\nCREATEPKTDIR \"" + cm + "/tmp\"\nPACKETDIR \"" + cm +
                  "/packets\"\nSTATSFILE \"" + cm +
                  "/crashmail.stats\"\nAKA 2:5020/100\nNETMAIL \"NETMAIL\" 2:5020/100 " +
                  area_line + "\nNOROUTE\n");
    // crashmail takes only packets with eight hexadecimal digits and ".pkt".
    fs::copy_file(packet, cm + "/in/0badf00d.pkt", fs::copy_options::overwrite_existing);
    // Single quotes keep the paths whole when the shell splits the command. The packet's name must
    // match the copy made just above.
    const std::string toss =
        "SETTINGS '" + cm + "/crashmail.prefs' TOSSFILE '" + cm + "/in/0badf00d.pkt' NOSECURITY";
    // Both output streams go to out.txt, which the callers print when the toss fails and one of
    // them searches for error messages.
    const int status = std::system(("crashmail " + toss + " >'" + cm + "/out.txt' 2>&1").c_str());
    // On POSIX, system returns a wait status with the exit code in bits 8 to 15: a status of
    // 0x0100 becomes 1. If the shell could not be started the result is -1, which becomes 255 and
    // so still counts as a failure for the callers.
    return (status >> 8) & 0xFF;
  }

  // Root of everything the node reads and writes: nodelist, netmail, outbound, dynamic base, route
  // file, configuration and log.
  ScratchDir dir_;
};

TEST_F(RoutingE2eTest, LocalAndTransitMailIsPackedAndMarked) {
  WriteConfig();
  // The four messages take different ways: 1 and 3 match the uplink rule, 2 is transit mail for
  // our own net, and 4 is addressed to this node and has to stay where it is.
  Message(1, Netmail("2:5020/1", "2:5030/1", kLocal | kPrivate,
                     "Hello there, this is a test.\rSecond line.\r"));
  Message(2, Netmail("2:5030/2", "2:5020/5", kInTransit, "Transit text.\r"));
  Message(3, Netmail("2:5020/1", "2:5030/2", kLocal | kKillSent, "Killed after sending.\r"));
  Message(4, Netmail("2:5020/1", "2:5020/1", kLocal, "To ourselves.\r"));  // not exported

  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The packed line shows the next hop only when it differs from the destination, hence "via
  // 2:5020/100" here and no via for 2:5020/5 below. The word Kill there says that the message is
  // deleted after packing.
  EXPECT_NE(run.output.find("Packed msg 2:5020/1 --> 2:5030/1 via 2:5020/100 Crash"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Packed msg 2:5030/2 --> 2:5020/5 Kill"), std::string::npos)
      << run.output;

  // Both local messages went to the uplink with Crash, in one packet.
  const Packet crash = PacketFor("139c0064.cut");
  ASSERT_TRUE(crash.ok) << crash.error;
  EXPECT_EQ(crash.dest_net, 5020);
  EXPECT_EQ(crash.dest_node, 100);
  EXPECT_EQ(crash.orig_node, 1);
  // Messages 1 and 3 share the packet because they have the same next hop and flavour. ASSERT
  // guards the indexing that follows.
  ASSERT_EQ(crash.messages.size(), 2u);
  const PackedMessage& first = crash.messages[0];
  EXPECT_EQ(first.subject, "Hello");
  EXPECT_EQ(first.to, "Remote User");
  EXPECT_EQ(first.from, "Sender Name");
  EXPECT_EQ(first.dest_net, 5030);
  EXPECT_EQ(first.dest_node, 1);
  // The stored message had Local and Private set. The Local bit describes the message on this node
  // and must not travel, so Private alone is left in the packet.
  EXPECT_EQ(first.attributes, kPrivate);
  // INTL names the destination first and the originator second, the reverse of the order in the
  // Netmail call.
  EXPECT_NE(first.text.find("\x01INTL 2:5030/1 2:5020/1\r"), std::string::npos);
  EXPECT_NE(first.text.find("Hello there, this is a test.\rSecond line.\r"), std::string::npos);
  // The comparison stops at the comma because the time of the run follows it.
  EXPECT_NE(first.text.find("\x01Via Korvane/DOS 0.46b 2:5020/1,"), std::string::npos)
      << first.text;
  // The literal is split because F is a hexadecimal digit: written in one piece, the escape would
  // take it in as \x01F and no longer mean the byte 0x01 followed by FLAGS.
  EXPECT_EQ(first.text.find("\x01"
                            "FLAGS"),
            std::string::npos);  // none asked for
  EXPECT_EQ(crash.messages[1].subject, "Hello");

  // Transit mail for our own net goes straight to the node, Normal.
  const Packet normal = PacketFor("139c0005.out");
  ASSERT_TRUE(normal.ok) << normal.error;
  ASSERT_EQ(normal.messages.size(), 1u);
  EXPECT_NE(normal.messages[0].text.find("Transit text.\r"), std::string::npos);

  // Four fates from one run: 1 is kept and marked, 2 goes because it was in transit, 3 goes
  // because of its Kill/Sent bit, and 4 stays unmarked since it was not exported.
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & kSent, kSent);
  EXPECT_FALSE(fs::exists(dir_ / "netmail/2.msg"));  // KILLINTRANSIT
  EXPECT_FALSE(fs::exists(dir_ / "netmail/3.msg"));  // Kill/Sent
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/4.msg") & kSent, 0);

  // A second run finds nothing new to pack.
  const ProgramRun again = RunKorvane();
  EXPECT_EQ(again.exit_code, 0);
  // Message 1 is skipped for its Sent bit and 4 is still addressed to us. A count of three would
  // mean that mail was packed again into the existing packet.
  EXPECT_EQ(PacketFor("139c0064.cut").messages.size(), 2u);
}

TEST_F(RoutingE2eTest, NumbersPastTheLimitAreRenumberedAndScanned) {
  WriteConfig();
  // 2147483648 is 2 to the power of 31, one more than the largest signed 32-bit number. The next
  // test stores 2147483647, which is still accepted, so the two tests together pin down the limit.
  Message(2147483648, Netmail("2:5020/1", "2:5030/1", kLocal, "Numbered too high.\r"));
  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Renumbering message base ...\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Packed msg 2:5020/1 --> 2:5030/1 via 2:5020/100 Crash"),
            std::string::npos);
  // 1.msg is the tossers' high-water mark, so the message becomes 2.msg.
  EXPECT_EQ(ListDir(dir_ / "netmail"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(PacketFor("139c0064.cut").messages.size(), 1u);
}

// Numbers far above the 16-bit range are routed where they are, in order.
TEST_F(RoutingE2eTest, LargeNumbersAreRoutedInPlace) {
  WriteConfig();
  // Listed in ascending order, which the check of the packet at the end relies on. The values lie
  // on either side of 65535, and the last is the highest number that is not renumbered.
  const int64_t numbers[] = {32001, 65536, 1000001, 2147483647};
  for (int64_t n : numbers) {
    Message(n, Netmail("2:5020/1", "2:5030/1", kLocal, "Number " + std::to_string(n) + ".\r"));
  }
  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("Renumbering"), std::string::npos) << run.output;
  // The directory listing is compared in text order, where "1000001" comes before "32001".
  // Unchanged names show that nothing was renumbered.
  EXPECT_EQ(ListDir(dir_ / "netmail"), (std::vector<std::string>{"1000001.msg", "2147483647.msg",
                                                                   "32001.msg", "65536.msg"}));
  for (int64_t n : numbers) {
    EXPECT_EQ(MsgAttributes(dir_ / ("netmail/" + std::to_string(n) + ".msg")) & kSent, kSent) << n;
  }
  const auto packed = PacketFor("139c0064.cut").messages;
  // The i-th packed message must carry the i-th number, so 32001 has to come first. Scanning in
  // the order of the file names would put 1000001 first and fail here.
  ASSERT_EQ(packed.size(), 4u);
  for (size_t i = 0; i < packed.size(); ++i) {
    EXPECT_NE(packed[i].text.find("Number " + std::to_string(numbers[i]) + ".\r"),
              std::string::npos) << i;
  }
}

TEST_F(RoutingE2eTest, AttachesAndRequestsFillFlowAndRequestFiles) {
  WriteConfig();
  WriteFile(dir_ / "files/FILE1.ZIP", "zip");
  StoredMessage attach = Netmail("2:5020/1", "2:5030/1", kLocal | kFileAttach, "");
  // One subject names two files separated by a space. FILE2.ZIP is not created, yet it is expected
  // in the flow file too, so on this path a missing file does not hold the attach back.
  attach.subject = (dir_ / "files/FILE1.ZIP") + " " + (dir_ / "files/FILE2.ZIP");
  Message(1, attach);
  StoredMessage freq = Netmail("2:5020/1", "2:5030/1", kLocal | kFileRequest, "");
  freq.subject = "FILES.LST";
  Message(2, freq);

  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The flow file is named for the destination, 2:5030/1 as 13a6 and 0001, although the route rule
  // sends mail for that net through the uplink. File messages go directly.
  EXPECT_EQ(ReadFile(dir_ / "out/13a60001.flo"),
            (dir_ / "files/FILE1.ZIP") + "\r\n" + (dir_ / "files/FILE2.ZIP") + "\r\n");
  EXPECT_EQ(ReadFile(dir_ / "out/13a60001.req"), "FILES.LST\r\n");
  EXPECT_NE(run.output.find("Attached " + attach.subject + " to 2:5030/1"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Requested FILES.LST from 2:5030/1"), std::string::npos);
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & kSent, kSent);
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/2.msg") & kSent, kSent);
  // No packet: file messages are not packed.
  EXPECT_FALSE(fs::exists(dir_ / "out/139c0064.cut"));
}

TEST_F(RoutingE2eTest, UnlistedDestinationIsBouncedAndTheBouncePacked) {
  WriteConfig();
  // Net 5030 is listed but has no node 99, which is what makes the destination unlisted. The
  // originator 2:5030/1 is listed, so a bounce can be sent to it.
  StoredMessage m = Netmail("2:5030/1", "2:5030/99", kInTransit, "Where are you?\r");
  Message(1, m);

  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Msg 2:5030/1 --> 2:5030/99 : the destinator is UNLISTED"),
            std::string::npos)
      << run.output;
  // The bounce is first stored in the dynamic base and then routed by a second scan of the same
  // run. The checks below depend on both steps: the base must hold no message files afterwards and
  // the packet must hold the bounce.
  EXPECT_NE(run.output.find("Generating a message to 2:5030/1"), std::string::npos);
  EXPECT_NE(run.output.find("Scanning dynamic mail ..."), std::string::npos);
  // The bounced message stays, marked sent; the bounce left the dynamic base.
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & kSent, kSent);
  // The suffix is tried in both cases, since on a case-sensitive file system a leftover could have
  // either spelling. Other files in the directory are allowed.
  for (const std::string& name : ListDir(dir_ / "dyn")) {
    EXPECT_EQ(name.find(".msg"), std::string::npos) << name;
    EXPECT_EQ(name.find(".MSG"), std::string::npos) << name;
  }

  const Packet p = PacketFor("139c0064.cut");
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.messages.size(), 1u);
  const PackedMessage& bounce = p.messages[0];
  EXPECT_EQ(bounce.subject, "Message to UNLISTED system, 2:5030/99");
  EXPECT_EQ(bounce.from, "Korvane");
  EXPECT_EQ(bounce.to, "Sender Name");
  // REPLY repeats the MSGID of the bounced message, which links the bounce to it in a mail reader.
  EXPECT_NE(bounce.text.find("\x01REPLY: 2:5030/1 1a2b3c4d\r"), std::string::npos);
  // The greeting uses the first word of the sender's name, so "Sender Name" becomes "Sender". With
  // one nodelist in the index the text says "nodelist"; a later test covers the plural.
  EXPECT_NE(bounce.text.find("Hi Sender!\r\rThe destinator of your message, 2:5030/99, is not "
                             "listed in my nodelist:\r\r * NODELIST.123\r\rMessage was bounced.\r"),
            std::string::npos)
      << bounce.text;
  // Inside the quoted original the control byte 0x01 appears as @. Otherwise the old INTL line
  // would count as a control line of the bounce itself.
  EXPECT_NE(bounce.text.find("@INTL 2:5030/99 2:5030/1\r"), std::string::npos);
  EXPECT_NE(bounce.text.find("Where are you?\r"), std::string::npos);
  EXPECT_NE(bounce.text.find("--- Korvane/DOS 0.46/beta\r"), std::string::npos);
}

TEST_F(RoutingE2eTest, MailOfAForeignPointGoesToItsBoss) {
  // Routed elsewhere than to the boss: no route.
  WriteFile(dir_ / "route.cfg", "ROUTECRASH 2:5020/100 2:5030/* 2:5040/*\r\n");
  WriteConfig();
  // FMPT 3 turns the originator into point 3 of 2:5040/7. As with FLAGS, the literal is split
  // before the F so that the escape does not swallow it.
  Message(1, Netmail("2:5040/7", "2:5030/1", kLocal,
                     "From a point.\r\x01"
                     "FMPT 3\r"));
  ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The rule covers both the destination's net and the boss's, but it leads to the uplink. Mail
  // from another node's point may go to its boss alone, so the run finds no usable rule and leaves
  // the message unsent for the second run.
  EXPECT_NE(run.output.find("No routing rule for 2:5040/7.3 --> 2:5030/1"), std::string::npos)
      << run.output;
  EXPECT_TRUE(ListDir(dir_ / "out").empty());

  // Sent straight to the boss, with the point as the Via address.
  WriteFile(dir_ / "route.cfg", "SENDDIRECT 2:5040/*\r\n");
  // The new rule names the boss's net and not the destination's: the message for 2:5030/1 is
  // packed for 2:5040/7. That gives 13b00007.dut, from 5040 = 0x13b0 and node 7.
  run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Packed msg 2:5040/7.3 --> 2:5030/1 via 2:5040/7 Direct"),
            std::string::npos)
      << run.output;
  const Packet p = PacketFor("13b00007.dut");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_NE(p.messages[0].text.find("\x01Via Korvane/DOS 0.46b 2:5040/7.3,"), std::string::npos)
      << p.messages[0].text;
}

TEST_F(RoutingE2eTest, BounceListsEveryNodelistOfTheIndex) {
  WriteFile(dir_ / "nodelist/ZONE3.LST",
            ";A Zone 3\r\nZone,3,Zone_Three,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
            "Host,100,Net_100,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
            ",1,Third,Earth,Sysop,-Unpublished-,300,CM\r\n");
  WriteFile(
      dir_ / "nodelist/Tamrel.cfg",
      "BASEDIR " + (dir_ / "nodelist") + "\r\nNODELIST NODELIST.123\r\nNODELIST ZONE3.LST\r\n");
  // SetUp compiled an index with NODELIST.123 alone. Compiling again after the change to
  // Tamrel.cfg brings in the second list, which the bounce has to name.
  ASSERT_EQ(RunProgram("tamreld", "-F", dir_ / "nodelist").exit_code, 0);
  // The bounce returns to 3:100/1, so the rule needs a mask that covers zone 3. With the default
  // routes the bounce would have no way out and no packet would appear.
  WriteFile(dir_ / "route.cfg", "ROUTECRASH 2:5020/100 *\r\n");
  // Adds zone 3 to the 2:* that WriteConfig already sets. The destination 3:100/2 is in a listed
  // net that has node 1 but no node 2.
  WriteConfig("CHECKLISTED = 3:*\r\n");
  Message(1, Netmail("3:100/1", "3:100/2", kInTransit, "Zone three.\r"));
  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Packet p = PacketFor("139c0064.cut");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_NE(p.messages[0].text.find("The destinator of your message, 3:100/2, is not listed in my "
                                    "nodelists:\r\r * NODELIST.123\r * ZONE3.LST\r\r"),
            std::string::npos)
      << p.messages[0].text;
}

TEST_F(RoutingE2eTest, BounceVariantsReceiptViaNulAndFileBox) {
  WriteFile(dir_ / "route.cfg",
            "SENDNUL 2:5020/5\r\nROUTECRASH 2:5020/100 2:5030/*\r\nSENDNORMAL 2:5020/*\r\n");
  // KILLBOUNCED has to come before [LINK], as it belongs to [MAIN]. The link section gives
  // 2:5030/1 a file box, so attaches for it are copied there and not entered in a flow file.
  WriteConfig("KILLBOUNCED = Yes\r\n[LINK]\r\nNODE = 2:5030/1\r\nFILEBOX = " + (dir_ / "box") +
              "\r\n");
  // Of the five messages, 1 and 2 are bounce cases that differ in whether the originator is
  // listed, 3 asks for an audit receipt on a way to NUL, 4 attaches to the file box, and 5 comes
  // from an unlisted originator but can be delivered.
  Message(1, Netmail("2:5030/77", "2:5030/99", kInTransit, "Both unknown.\r"));
  Message(2, Netmail("2:5030/2", "2:5030/98", kInTransit, "Bounce and kill.\r"));
  Message(3, Netmail("2:5030/2", "2:5020/5", kInTransit | 0x4000, "Into the void.\r"));
  WriteFile(dir_ / "files/FILE1.ZIP", "zip");
  StoredMessage attach = Netmail("2:5020/1", "2:5030/1", kLocal | kFileAttach, "");
  attach.subject = (dir_ / "files/FILE1.ZIP") + " " + (dir_ / "files/FILE2.ZIP");
  Message(4, attach);
  Message(5, Netmail("2:5030/77", "2:5030/1", kInTransit, "From nowhere.\r"));

  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Mail from an unlisted originator carries a warning.
  EXPECT_NE(run.output.find("Notify: The originator, 2:5030/77, is UNLISTED\n"), std::string::npos)
      << run.output;
  // An unlisted originator gets no bounce; the message is kept, processed.
  EXPECT_NE(run.output.find("Msg 2:5030/77 --> 2:5030/99 : the destinator is UNLISTED\n"
                            "... but the originator is UNLISTED too\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & kSent, kSent);
  // KILLBOUNCED deletes a bounced message.
  EXPECT_FALSE(fs::exists(dir_ / "netmail/2.msg"));
  // SENDNUL: no packet for 2:5020/5, but the receipt says where it went.
  EXPECT_NE(run.output.find("Packed msg 2:5030/2 --> 2:5020/5 via NUL Kill"), std::string::npos);
  // Sending to NUL counts as a successful send, so a transit message is deleted although no packet
  // exists for it.
  EXPECT_FALSE(fs::exists(dir_ / "netmail/3.msg"));
  EXPECT_FALSE(fs::exists(dir_ / "out/139c0005.out"));
  // The file box takes the file that exists and reports the other.
  EXPECT_NE(run.output.find("File " + (dir_ / "files/FILE2.ZIP") + " not found"),
            std::string::npos);
  // In contrast to the flow file case, the copy needs the file to exist. One missing file does not
  // stop the other from being copied, nor the message from being marked sent.
  EXPECT_EQ(ReadFile(dir_ / "box/FILE1.ZIP"), "zip");
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/4.msg") & kSent, kSent);

  // The bounce and the receipt went back through the uplink.
  const Packet p = PacketFor("139c0064.cut");
  ASSERT_TRUE(p.ok) << p.error;
  // Message 5 is packed in the first scan, then come the bounce of message 2 and the receipt for
  // message 3 from the dynamic base. Message 1 adds nothing, because its originator could not be
  // reached. The index checks below rely on this order.
  ASSERT_EQ(p.messages.size(), 3u);
  EXPECT_NE(p.messages[0].text.find("\rKorvane on 2:5020/1 notifies: The originator, 2:5030/77, "
                                    "is *UNLISTED*. Please *DON'T* reply to this message!\r\r"
                                    "From nowhere.\r"),
            std::string::npos)
      << p.messages[0].text;
  EXPECT_EQ(p.messages[1].subject, "Message to UNLISTED system, 2:5030/98");
  EXPECT_EQ(p.messages[2].subject, "Audit request receipt");
  EXPECT_NE(p.messages[2].text.find("Your message was successfully packed via \\dev\\nul.\r"),
            std::string::npos)
      << p.messages[2].text;
}

TEST_F(RoutingE2eTest, BusyNodeLeavesTheMessageAndExitsWithTwo) {
  WriteConfig();
  Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "Wait for me.\r"));
  // The flag is named for the next hop, the uplink, and not for the destination 2:5030/1. It is
  // the system whose packet would be written that must be free.
  WriteFile(dir_ / "out/139c0064.bsy", "2\r\n");

  ProgramRun run = RunKorvane();
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("2:5020/100 is busy now"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "out/139c0064.cut"));
  // The message must stay unmarked, since the next run finds its work by the missing Sent bit.
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & kSent, 0);

  // Once the mailer has let go, the next run packs it.
  fs::remove(dir_ / "out/139c0064.bsy");
  run = RunKorvane();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(PacketFor("139c0064.cut").messages.size(), 1u);
  // korvane must not leave a busy flag of its own behind, or the next run and the mailer would
  // find the node busy.
  EXPECT_FALSE(fs::exists(dir_ / "out/139c0064.bsy"));

  // Task 0 takes no busy flags, so a flag does not stop it.
  Message(2, Netmail("2:5020/1", "2:5030/1", kLocal, "Single task.\r"));
  WriteFile(dir_ / "out/139c0064.bsy", "2\r\n");
  run = RunKorvane("/T0");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The second message is added to the packet that already holds the first, so the count goes from
  // one to two.
  EXPECT_EQ(PacketFor("139c0064.cut").messages.size(), 2u);
}

// The run ends with one line of totals, on the console and in the log; a
// node busy for several messages counts once. The log gets the ASCII arrow
// and no control byte whatever PRETTYPRINT says.
TEST_F(RoutingE2eTest, SummaryLineCountsTheRunAndTheLogStaysText) {
  WriteConfig("CANROUTETO = 2:5020/*\r\nPRETTYPRINT = Yes\r\n");
  Message(1, Netmail("2:5020/1", "2:5020/5", kLocal, "Packed.\r"));
  Message(2, Netmail("2:5030/1", "2:5030/99", kInTransit, "Bounced.\r"));
  Message(3, Netmail("2:5030/2", "2:5020/5", kInTransit | 0x4000, "Packed, receipt.\r"));
  Message(4, Netmail("2:5020/1", "2:5030/1", kLocal, "Busy.\r"));
  // Three messages need the uplink: message 4, the bounce of message 2 and the receipt for message
  // 3. The summary still says one busy node, and it says packed 2 because messages 1 and 3 go
  // straight to 2:5020/5.
  WriteFile(dir_ / "out/139c0064.bsy", "2\r\n");

  const ProgramRun run = RunKorvane();
  EXPECT_EQ(run.exit_code, 2) << run.output;
  const std::string log = ReadFile(dir_ / "korvane.log");
  // A bounce, an audit request and a busy node are no errors.
  const std::string summary =
      "Summary: packed 2, bounced 1, receipts 1, busy nodes 1, errors 0, time ";
  EXPECT_NE(run.output.find("\n" + summary), std::string::npos) << run.output;
  // The running time varies, so the summary is compared up to "time " and the rest of the line is
  // checked by its ending.
  EXPECT_NE(run.output.find(" s\nDone.\n"), std::string::npos) << run.output;
  EXPECT_NE(log.find("KVN  " + summary), std::string::npos) << log;

  EXPECT_NE(log.find("KVN  Msg 2:5030/1 --> 2:5030/99 : the destinator is UNLISTED\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("KVN  Packed 2:5020/1 --> 2:5020/5\r\n"), std::string::npos) << log;
  for (size_t i = 0; i < log.size(); ++i) {
    // Plain char may be signed, and a byte such as 0xE4 would then be negative and fail the test
    // against 0x20. Bytes from 0x80 up are accepted; control bytes and 0x7F are not.
    const unsigned char c = static_cast<unsigned char>(log[i]);
    // CR and LF pass as a pair, and both are skipped together. A CR or LF on its own falls through
    // to the check and fails as a control byte.
    if (c == '\r' && i + 1 < log.size() && log[i + 1] == '\n') {
      ++i;
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int{c} << " at " << i << "\n" << log;
  }
}

TEST_F(RoutingE2eTest, NoRuleLeavesTheMessageUnsent) {
  WriteFile(dir_ / "route.cfg", "NOSEND 2:5030/*\r\n");
  WriteConfig();
  Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "Nowhere to go.\r"));
  const std::string msg = dir_ / "netmail/1.msg";
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  // The file is made two days old so that a touch can be seen. The last check asks for a time more
  // than 47 hours later, which leaves an hour of slack against the clock but still fails for an
  // untouched file.
  fs::last_write_time(msg, old_time);
  const ProgramRun run = RunKorvane();
  // A missing rule is not an error and not a busy node, so the exit code stays 0 while the message
  // remains unsent.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("No routing rule for 2:5020/1 --> 2:5030/1"), std::string::npos)
      << run.output;
  EXPECT_EQ(MsgAttributes(msg) & kSent, 0);
  EXPECT_TRUE(ListDir(dir_ / "out").empty());
  // Touched, so that the fast rescan of the next run sees it again.
  EXPECT_GT(fs::last_write_time(msg), old_time + std::chrono::hours(47));
}

TEST_F(RoutingE2eTest, SelectionAndSpecialMessages) {
  WriteFile(dir_ / "route.cfg", "SENDCRASH 2:5030/3\r\nROUTECRASH 2:5020/100 2:5030/*\r\n");
  WriteConfig("CHECKSQUISHECHOMAIL = Yes\r\nINBOUND = " + (dir_ / "in1") +
              "\r\nINBOUND = " + (dir_ / "in2") + "\r\n");
  // The first inbound is left empty and the file is put in the second, so the update request finds
  // it only if both INBOUND lines are searched.
  fs::create_directories(dir_ / "in1");
  WriteFile(dir_ / "in2/NODELIST.ZIP", "zip");
  // A body that starts with AREA: marks echomail stored in the netmail area. With
  // CHECKSQUISHECHOMAIL on it is marked and not packed.
  Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "AREA:SOMEWHERE\rEcho text.\r"));
  StoredMessage transit_freq = Netmail("2:5030/2", "2:5030/1", kInTransit | kFileRequest, "");
  transit_freq.subject = "SECRET.TXT";
  Message(2, transit_freq);
  StoredMessage update = Netmail("2:5020/1", "2:5030/1", kLocal | 0x8000, "");
  update.subject = "NODELIST.ZIP";
  Message(3, update);
  // Bits 0x0002 and 0x0200 are Crash and Hold. Set together they mean neither flavour but Direct,
  // which overrides the uplink rule and leads to 13a60001.dut.
  Message(4, Netmail("2:5020/1", "2:5030/1", kLocal | 0x0002 | 0x0200, "Crash and Hold.\r"));
  Message(5, Netmail("2:5030/2", "2:5030/1", 0, "Neither local nor transit.\r"));
  Message(6, Netmail("2:5020/1", "2:5030/3", kLocal, "To a node on hold.\r"));

  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Msg 2:5020/1 --> 2:5030/1: Echomail message"), std::string::npos)
      << run.output;
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & (kSent | 0x0040), kSent | 0x0040);

  // The whole attribute word is compared, not the Sent bit alone, to show that a file request in
  // transit is not changed in any way.
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/2.msg"), kInTransit | kFileRequest);  // untouched

  const std::string req = ReadFile(dir_ / "out/13a60001.req");
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(req.rfind("NODELIST.ZIP +", 0), 0u) << req;
  EXPECT_EQ(req.substr(req.size() - 2), "\r\n");
  // "NODELIST.ZIP +" has 14 characters, so the digits begin at index 14. The conversion stops at
  // the CR after them.
  EXPECT_GT(std::stol(req.substr(14)), 1700000000L);  // the file's time, in seconds
  EXPECT_NE(run.output.find("Requested update NODELIST.ZIP from 2:5030/1"), std::string::npos);

  // Crash and Hold together: straight to the destination, Direct.
  const Packet direct = PacketFor("13a60001.dut");
  ASSERT_EQ(direct.messages.size(), 1u);
  EXPECT_NE(direct.messages[0].text.find("\x01"
                                         "FLAGS: DIR\r"),
            std::string::npos)
      << direct.messages[0].text;
  EXPECT_NE(run.output.find("Packed msg 2:5020/1 --> 2:5030/1 Direct"), std::string::npos);

  // With neither Local nor in-transit set the message is not selected, so its attributes must
  // still be 0.
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/5.msg"), 0);
  // HOLDHOLD: a next hop listed Hold gets its mail on hold.
  EXPECT_EQ(PacketFor("13a60003.hut").messages.size(), 1u);
  EXPECT_NE(run.output.find("Packed msg 2:5020/1 --> 2:5030/3 Hold"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "out/139c0064.cut"));  // the uplink got nothing
}

TEST_F(RoutingE2eTest, LoopIsBouncedUnlessItMaySendDirectly) {
  WriteConfig("CHECKLOOPS = Yes\r\n");
  // It went from us to the uplink once already; the uplink is again the next hop.
  const std::string via = "\x01Via Other 2:5020/1 @20260105.120000\r\x01Via 2:5020/100 @x\r";
  Message(1, Netmail("2:5030/2", "2:5030/1", kInTransit, "Round and round.\r" + via));
  ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Without BOUNCELOOPSDIRECT the message may not skip the uplink, so a bounce is generated. The
  // bounce itself does go through the uplink, as it is a new message without those Via lines.
  EXPECT_NE(run.output.find("Msg 2:5030/2 --> 2:5030/1 : LOOP DETECTED\n"
                            "... but the message can't be sent directly\n"
                            "Generating a message to 2:5030/2\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & kSent, kSent);
  Packet p = PacketFor("139c0064.cut");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "LOOP DETECTED");
  EXPECT_NE(p.messages[0].text.find("Loop detected while intelligent loop checking of your "
                                    "message to 2:5030/1. Message was bounced.\r"),
            std::string::npos);

  // Allowed to go straight to the destination, it does so with a note.
  fs::remove(dir_ / "out/139c0064.cut");
  WriteConfig("CHECKLOOPS = Yes\r\nBOUNCELOOPSDIRECT = 2:5030/*\r\n");
  // Stored again because the first run marked 1.msg as sent, and a marked message would be passed
  // over.
  Message(1, Netmail("2:5030/2", "2:5030/1", kInTransit, "Round and round.\r" + via));
  run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Marked processed first, it is no longer transit mail and is kept, sent.
  EXPECT_NE(run.output.find("Packed msg 2:5030/2 --> 2:5030/1 Direct\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(MsgAttributes(dir_ / "netmail/1.msg") & kSent, kSent);
  p = PacketFor("13a60001.dut");
  ASSERT_EQ(p.messages.size(), 1u);
  // The notice is placed before the message text, separated by an empty line, so the addressee
  // reads it first.
  EXPECT_NE(p.messages[0].text.find("\rKorvane on 2:5020/1 notifies: Loop detected while "
                                    "intelligent loop checking of this message. Message was sent "
                                    "directly.\r\rRound and round.\r"),
            std::string::npos)
      << p.messages[0].text;
  EXPECT_FALSE(fs::exists(dir_ / "out/139c0064.cut"));  // no bounce this time
}

TEST_F(RoutingE2eTest, AuditReceiptAndRouteKludge) {
  // The route list in message 2 names 2:5020/5 as the next hop, and CANROUTETO has to cover that
  // address for the list to be followed.
  WriteConfig("CANROUTETO = 2:5020/*\r\n");
  Message(1, Netmail("2:5030/2", "2:5020/5", kInTransit | 0x4000, "Tell me it went.\r"));
  StoredMessage routed =
      Netmail("2:5020/1", "2:5030/2", kLocal, "\x01#ROUTE 2:5020/1 2:5020/5 2:5030/2\rVia five.\r");
  Message(2, routed);
  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Audit requested"), std::string::npos) << run.output;

  // The #ROUTE hop 2:5020/5 got both: the transit message by rule, the
  // routed one directly.
  const Packet normal = PacketFor("139c0005.out");
  // Message 1 follows the default rule for our own net and is Normal. Message 2 goes to the same
  // node but as Direct, so the two end in separate packets, .out and .dut.
  ASSERT_EQ(normal.messages.size(), 1u);
  EXPECT_NE(normal.messages[0].text.find("Tell me it went.\r"), std::string::npos);
  const Packet direct = PacketFor("139c0005.dut");
  ASSERT_EQ(direct.messages.size(), 1u);
  const std::string& text = direct.messages[0].text;
  // #ROUTE-PRIM keeps the list as it was written, while #ROUTE holds the hops still ahead. Our
  // address and 2:5020/5 are taken off, which leaves 2:5030/2 for the next system.
  EXPECT_NE(text.find("\x01#ROUTE-PRIM 2:5020/1 2:5020/5 2:5030/2\r\x01#ROUTE 2:5030/2\r"),
            std::string::npos)
      << text;
  EXPECT_NE(run.output.find("Packed msg 2:5020/1 --> 2:5030/2 via 2:5020/5 Direct"),
            std::string::npos)
      << run.output;

  // The receipt goes back to the originator through the uplink.
  const Packet crash = PacketFor("139c0064.cut");
  // One message means that the receipt alone used the uplink. Had the route list been ignored,
  // message 2 would be here as well under the default rule.
  ASSERT_EQ(crash.messages.size(), 1u);
  EXPECT_EQ(crash.messages[0].subject, "Audit request receipt");
  EXPECT_NE(crash.messages[0].text.find("Your message was successfully packed via 2:5020/5.\r"),
            std::string::npos)
      << crash.messages[0].text;
}

TEST_F(RoutingE2eTest, SendMasksRouteListsAndLongNodelistLines) {
  // A case replaces the route file and configuration and sends one message. The packet name shows
  // who was chosen as the next hop: 2:5050/11 gives 13ba000b, while the hub 2:5050/10 would give
  // 13ba000a. For a point the file lies in a directory of its boss, so 2:5020/100.5 gives
  // 139c0064.pnt/00000005.cut.
  struct Case {
    const char* what;
    const char* route;   // the route file
    const char* config;  // more configuration lines
    const char* orig;
    const char* dest;
    uint16_t attributes;
    const char* body;
    const char* console;  // a line of the run's output
    const char* packet;   // in the outbound afterwards; nullptr: none
    const char* absent;   // not in the outbound; nullptr: nothing to check
  } cases[] = {
      {"SEND with a region mask goes to the destination", "SENDCRASH 2:50/#\r\n", "", "2:5020/1",
       "2:5050/11", kLocal, "Hi.\r", "Packed msg 2:5020/1 --> 2:5050/11 Crash\n", "13ba000b.cut",
       "0032000a.cut"},
      {"SEND with a hub mask to a node under the hub", "SENDCRASH 2:5050/10.#\r\n", "", "2:5020/1",
       "2:5050/11", kLocal, "Hi.\r", "Packed msg 2:5020/1 --> 2:5050/11 Crash\n", "13ba000b.cut",
       "13ba000a.cut"},
      {"SEND with a hub mask to a point of the hub", "SENDCRASH 2:5020/100.#\r\n", "", "2:5020/1",
       "2:5020/100", kLocal, "\x01TOPT 5\rHi.\r", "Packed msg 2:5020/1 --> 2:5020/100.5 Crash\n",
       "139c0064.pnt/00000005.cut", "139c0064.pnt/0000fffe.cut"},
      {"#ROUTE of only our own address", "ROUTECRASH 2:5020/100 2:5030/*\r\n",
       "CANROUTETO = 2:5020/*\r\n", "2:5030/2", "2:5030/1", kInTransit,
       "\x01#ROUTE 2:5020/1\rRouted.\r",
       "Packed msg 2:5030/2 --> 2:5030/1 via 2:5020/100 Crash Kill\n", "139c0064.cut",
       "139c0001.dut"},
      {"#ROUTE without any address", "ROUTECRASH 2:5020/100 2:5030/*\r\n", "CANROUTETO = *\r\n",
       "2:5030/2", "2:5030/1", kInTransit, "\x01#ROUTE \rRouted.\r",
       "Packed msg 2:5030/2 --> 2:5030/1 via 2:5020/100 Crash Kill\n", "139c0064.cut", nullptr},
      {"a node listed after a long nodelist line", "SENDNORMAL 2:5050/*\r\n", "", "2:5030/2",
       "2:5050/9", kInTransit, "Hi.\r", "Packed msg 2:5030/2 --> 2:5050/9 Kill\n", "13ba0009.out",
       nullptr},
      {"the middle of a long nodelist line lists no node", "SENDNORMAL 2:5050/*\r\n", "",
       "2:5030/2", "2:5050/12", kInTransit, "Hi.\r",
       "Msg 2:5030/2 --> 2:5050/12 : the destinator is UNLISTED\n", nullptr, "13ba000c.out"},
  };
  for (const Case& c : cases) {
    // The cases share one node, so the packets, messages and bounces of the previous case are
    // removed. Without this the count of one message per packet and the checks for absent files
    // would see old results. The compiled nodelist is kept.
    for (const char* d : {"out", "netmail", "dyn"}) {
      fs::remove_all(dir_ / d);
      fs::create_directories(dir_ / d);
    }
    WriteFile(dir_ / "route.cfg", c.route);
    WriteConfig(c.config);
    Message(1, Netmail(c.orig, c.dest, c.attributes, c.body));
    const ProgramRun run = RunKorvane();
    // Failures here do not end the loop, so the later cases still run. The case's description is
    // printed to tell them apart.
    EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.output;
    // The expected lines end with a line feed, so a message that is wrongly marked Kill or given
    // an extra via does not match.
    EXPECT_NE(run.output.find(c.console), std::string::npos) << c.what << "\n" << run.output;
    if (c.packet != nullptr) {
      const Packet p = PacketFor(c.packet);
      EXPECT_TRUE(p.ok) << c.what << ": " << p.error;
      EXPECT_EQ(p.messages.size(), 1u) << c.what;
    }
    if (c.absent != nullptr) {
      EXPECT_FALSE(fs::exists(dir_ / ("out/" + std::string(c.absent)))) << c.what;
    }
  }
}

TEST_F(RoutingE2eTest, CrashmailTossesWhatKorvaneWrote) {
  if (!CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  WriteConfig();
  Message(1, Netmail("2:5020/1", "2:5030/1", kLocal,
                     "Hello crashmail.\rThis text must arrive whole.\r"));
  const ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string packet = dir_ / "out/139c0064.cut";
  ASSERT_TRUE(fs::exists(packet));

  // The uplink 2:5020/100 tosses it.
  const std::string cm = dir_ / "cm";
  // ScratchDir's path is passed in double quotes inside the area line, which is how crashmail's
  // settings file is written elsewhere in CrashmailToss.
  ASSERT_EQ(CrashmailToss(packet, "MSG \"" + cm + "/netmail\""), 0) << ReadFile(cm + "/out.txt");

  std::string tossed;
  for (const std::string& name : ListDir(cm + "/netmail")) {
    const std::string bytes = ReadFile(cm + "/netmail/" + name);
    // A stored *.MSG message starts with a header of 190 bytes, so shorter files cannot hold text.
    // The text is searched for as well because the directory may contain other messages, and the
    // name crashmail chooses is not assumed.
    if (bytes.size() > 190 && bytes.find("Hello crashmail.") != std::string::npos) tossed = bytes;
  }
  ASSERT_FALSE(tossed.empty()) << ::testing::PrintToString(ListDir(cm + "/netmail"));
  // In the header the sender starts at byte 0, the addressee at 36 and the subject at 72. The NUL
  // is appended with + because a string built from a plain literal would end before it; comparing
  // it shows that the name is not followed by stray characters.
  EXPECT_EQ(tossed.substr(0, 12), std::string("Sender Name") + '\0');
  EXPECT_EQ(tossed.substr(36, 12), std::string("Remote User") + '\0');
  EXPECT_EQ(tossed.substr(72, 6), std::string("Hello") + '\0');
  EXPECT_NE(tossed.find("Hello crashmail.\rThis text must arrive whole.\r"), std::string::npos);
  EXPECT_NE(tossed.find("\x01INTL 2:5030/1 2:5020/1"), std::string::npos);
  EXPECT_NE(tossed.find("\x01Via Korvane/DOS 0.46b 2:5020/1"), std::string::npos);
}

}  // namespace
}  // namespace kv::e2e

namespace kv::e2e {
namespace {

TEST_F(RoutingE2eTest, RoutesMailThatCrashmailTossedIntoAJamBase) {
  if (!CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  WriteConfig();
  // The first run plays the node 2:5020/1 and packs the message for the uplink. crashmail then
  // tosses it into a JAM base, and the second run plays the uplink and routes from that base.
  Message(1, Netmail("2:5030/2", "2:5030/1", kInTransit, "Through a JAM base.\rSecond line.\r"));
  ProgramRun run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string cm = dir_ / "cm";
  ASSERT_EQ(CrashmailToss(dir_ / "out/139c0064.cut", "JAM \"" + cm + "/jam/netmail\""), 0)
      << ReadFile(cm + "/out.txt");
  // Clears the first run's packet, so that what is found later was written by korvane as the
  // uplink.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  // crashmail files tossed netmail as sent; clear that, as for a message
  // still to be routed (the Attribute field of the first message header).
  std::string jhr = ReadFile(cm + "/jam/netmail.jhr");
  // A JAM header file starts with a fixed block of 1024 bytes, followed by the message headers.
  // The attribute field ends at offset 56 of the header, so the file must be longer than that
  // before its bytes are changed.
  ASSERT_GT(jhr.size(), 1024u + 56u);
  ASSERT_EQ(jhr.substr(1024, 4), std::string("JAM") + '\0');
  // The attribute is stored with its lowest byte first, so the Sent bit 0x10 lies in the byte at
  // offset 52. The other bits are kept.
  jhr[1024 + 52] = static_cast<char>(jhr[1024 + 52] & ~0x10);
  WriteFile(cm + "/jam/netmail.jhr", jhr);

  // Now korvane is the uplink 2:5020/100 and routes the JAM area.
  WriteFile(dir_ / "route.cfg", "SENDNORMAL 2:5030/*\r\n");
  // KILLINTRANSIT = No keeps the routed message in the base, as its header is examined afterwards.
  // The address changes to the uplink's and the area from FIDO to JAM.
  WriteConfig("TRANSITWITHOUTFLAG = Yes\r\nKILLINTRANSIT = No\r\nTRAFFICLOG = " +
                  (dir_ / "traffic.log") + "\r\n",
              "2:5020/100", "JAM," + cm + "/jam/netmail");
  run = RunKorvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Packed msg 2:5030/2 --> 2:5030/1"), std::string::npos) << run.output;
  const Packet p = PacketFor("13a60001.out");
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.messages.size(), 1u);
  const PackedMessage& m = p.messages[0];
  EXPECT_EQ(m.subject, "Hello");
  EXPECT_EQ(m.orig_net, 5030);
  EXPECT_EQ(m.orig_node, 2);
  EXPECT_NE(m.text.find("\x01INTL 2:5030/1 2:5030/2\r"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("Through a JAM base.\rSecond line.\r"), std::string::npos) << m.text;
  // Both Via lines: ours from the first run and the uplink's now.
  EXPECT_NE(m.text.find("\x01Via Korvane/DOS 0.46b 2:5020/1,"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("\x01Via Korvane/DOS 0.46b 2:5020/100,"), std::string::npos) << m.text;
  // The traffic log shows the JAM header's DateWritten.
  const std::string traffic = ReadFile(dir_ / "traffic.log");
  // The date set when the message was first stored has passed through the packet and crashmail's
  // JAM header, so a wrong conversion at one of these steps would show here.
  EXPECT_NE(
      traffic.find("\r\nFrom : Sender Name, 2:5030/2                      05 Jan 26  13:45:10\r\n"),
      std::string::npos)
      << traffic;

  // Kept (KILLINTRANSIT No) and marked sent in the JAM header with the time
  // it was processed: a second run packs nothing more.
  jhr = ReadFile(cm + "/jam/netmail.jhr");
  // The file is read again, as korvane changed it on disk, and its size is checked before the
  // offsets are used.
  ASSERT_GT(jhr.size(), 1024u + 56u);
  EXPECT_EQ(jhr[1024 + 52] & 0x10, 0x10) << "MSG_SENT";
  // The deleted flag is the highest bit of the 32-bit attribute and so lies in the last of its
  // four bytes, at offset 55.
  EXPECT_EQ(static_cast<uint8_t>(jhr[1024 + 55]) & 0x80, 0) << "not MSG_DELETED";
  EXPECT_NE(jhr.substr(1024 + 44, 4), std::string(4, '\0')) << "DateProcessed";
  run = RunKorvane();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The packet is still in the outbound, so a message routed twice would be appended and raise the
  // count to two.
  EXPECT_EQ(PacketFor("13a60001.out").messages.size(), 1u);

  // crashmail still takes the base as korvane left it: it tosses one more
  // message into it, beside the one korvane marked.
  fs::copy_file(dir_ / "out/13a60001.out", dir_ / "again.pkt");
  // CrashmailToss overwrites its own input packet and output file, so the checks below see the
  // output of this toss and not of the first.
  ASSERT_EQ(CrashmailToss(dir_ / "again.pkt", "JAM \"" + cm + "/jam/netmail\""), 0)
      << ReadFile(cm + "/out.txt");
  // The first letter is left out so that both "Error" and "error" are found.
  EXPECT_EQ(ReadFile(cm + "/out.txt").find("rror"), std::string::npos) << ReadFile(cm + "/out.txt");
  // A JAM index record takes 8 bytes, so 16 bytes are two messages: the one korvane marked and the
  // one just added.
  EXPECT_EQ(fs::file_size(cm + "/jam/netmail.jdx"), 16u) << "two index records";
}

}  // namespace
}  // namespace kv::e2e
