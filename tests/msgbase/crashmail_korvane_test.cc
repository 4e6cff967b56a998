// korvane and crashmail sharing *.MSG areas on one Linux node: the bounce
// and the audit receipt korvane leaves in its dynamic base (its uplink is
// busy) are exported by a crashmail whose netmail area that base is, also
// when the base was empty, and an area korvane renumbered keeps its message
// beside crashmail's high-water mark and next message, which korvane then
// routes. crashmail reads only lower-case "n.msg" files and keeps 1.msg
// for its high-water mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/msgbase/crashmail_peer.h"
#include "tests/routing/korvane_node.h"

namespace kv::e2e {
namespace {

using kv::testing::CrashmailInstalled;
using kv::testing::CrashmailNode;
using kv::testing::ScratchDir;

std::vector<std::string> MsgNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : ListDir(dir)) {
    std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".msg") names.push_back(name);
  }
  return names;
}

// The subjects of every message of every packet in crashmail's outbound.
std::vector<std::string> ExportedSubjects(const std::string& outbound) {
  std::vector<std::string> subjects;
  for (const std::string& name : ListDir(outbound)) {
    for (const kv::testing::PackedMessage& m :
         kv::testing::ParsePacket(ReadFile(outbound + "/" + name))) {
      subjects.push_back(m.subject);
    }
  }
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

class CrashmailKorvaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
    std::string why;
    ASSERT_TRUE(node_.CompileNodelist(&why)) << why;
    node_.WriteRoutes("ROUTECRASH 2:5020/100 2:5030/*\r\nSENDNORMAL 2:5020/*\r\n");
    // crashmail tosses transit netmail without the in-transit flag.
    node_.WriteConfig("TRANSITWITHOUTFLAG = Yes\r\n");
  }

  void Message(const std::string& name, const StoredMessage& m) {
    WriteFile(node_.dir / ("netmail/" + name), MsgBytes(m));
  }

  KorvaneNode node_{"cm_korvane"};
  ScratchDir cm_dir_{"cm_korvane_cm"};
};

TEST_F(CrashmailKorvaneTest, BounceAndReceiptInTheDynamicBaseAreExportedByCrashmail) {
  // The dynamic base is crashmail's netmail area; crashmail has tossed a
  // message for our sysop into it already (as 2.msg: it keeps 1.msg for
  // its high-water mark and never exports it).
  CrashmailNode crashmail(cm_dir_, "MSG", node_.dir / "dyn",
                          "ROUTE \"2:*/*.*\" \"2:5020/100.0\" 2:5020/1\n");
  kv::testing::PackedMessage hello;
  hello.orig_net = 5030, hello.orig_node = 2, hello.dest_net = 5020, hello.dest_node = 1;
  hello.to = "Our Sysop", hello.from = "Other", hello.subject = "Hello";
  hello.text = "\x01INTL 2:5020/1 2:5030/2\rHi.\r";
  ASSERT_EQ(crashmail.Toss(kv::testing::BuildPacket(5030, 2, 5020, 1, {hello})), 0)
      << crashmail.Log();
  ASSERT_EQ(MsgNames(node_.dir / "dyn"), std::vector<std::string>{"2.msg"});

  Message("1.msg", KorvaneNode::Netmail("2:5030/1", "2:5030/99", kAttrInTransit, "Lost.\r"));
  Message("2.msg", KorvaneNode::Netmail("2:5030/2", "2:5020/5", kAttrInTransit | kAttrAuditRequest,
                                        "Tell me.\r"));
  WriteFile(node_.dir / "out/139c0064.bsy", "");  // the mailer is talking to the uplink
  const ProgramRun run = node_.Run();
  ASSERT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("Generating a message to 2:5030/1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Audit requested"), std::string::npos) << run.output;
  EXPECT_EQ(MsgNames(node_.dir / "dyn"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));

  ASSERT_EQ(crashmail.Scan(), 0) << crashmail.Log();
  EXPECT_EQ(crashmail.Log().find("Can't open"), std::string::npos) << crashmail.Log();
  EXPECT_EQ(
      ExportedSubjects(crashmail.Root() + "outbound"),
      (std::vector<std::string>{"Audit request receipt", "Message to UNLISTED system, 2:5030/99"}))
      << crashmail.Log();
}

TEST_F(CrashmailKorvaneTest, BounceIntoAnEmptyDynamicBaseIsExportedByCrashmail) {
  // crashmail keeps 1.msg for its high-water mark and never exports it, so
  // the bounce in the empty base must not take that number.
  CrashmailNode crashmail(cm_dir_, "MSG", node_.dir / "dyn",
                          "ROUTE \"2:*/*.*\" \"2:5020/100.0\" 2:5020/1\n");
  Message("1.msg", KorvaneNode::Netmail("2:5030/1", "2:5030/99", kAttrInTransit, "Lost.\r"));
  WriteFile(node_.dir / "out/139c0064.bsy", "");  // the mailer is talking to the uplink
  const ProgramRun run = node_.Run();
  ASSERT_EQ(run.exit_code, 2) << run.output;
  EXPECT_EQ(MsgNames(node_.dir / "dyn"), std::vector<std::string>{"2.msg"});

  ASSERT_EQ(crashmail.Scan(), 0) << crashmail.Log();
  EXPECT_EQ(ExportedSubjects(crashmail.Root() + "outbound"),
            std::vector<std::string>{"Message to UNLISTED system, 2:5030/99"})
      << crashmail.Log();
}

TEST_F(CrashmailKorvaneTest, RenumberedAreaTakesCrashmailsNextMessage) {
  Message("2147483648.msg", KorvaneNode::Netmail("2:5020/1", "2:5030/1", kAttrLocal, "High.\r"));
  ProgramRun run = node_.Run();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Renumbering message base ..."), std::string::npos) << run.output;
  // Not 1.msg: crashmail's MSG_HIGHWATER overwrites that one.
  ASSERT_EQ(MsgNames(node_.dir / "netmail"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(MsgAttributes(node_.dir / "netmail/2.msg") & kAttrSent, kAttrSent);

  // crashmail scans the area, writing its high-water mark into 1.msg, and
  // tosses transit mail into it.
  CrashmailNode crashmail(cm_dir_, "MSG", node_.dir / "netmail", "NOROUTE\nMSG_HIGHWATER\n");
  ASSERT_EQ(crashmail.Scan(), 0) << crashmail.Log();
  kv::testing::PackedMessage transit;
  transit.orig_net = 5030, transit.orig_node = 2, transit.dest_net = 5030, transit.dest_node = 1;
  transit.to = "Remote Sysop", transit.from = "Other", transit.subject = "Passing through";
  transit.text = "\x01INTL 2:5030/1 2:5030/2\rOnwards.\r";
  ASSERT_EQ(crashmail.Toss(kv::testing::BuildPacket(5030, 2, 5020, 1, {transit})), 0)
      << crashmail.Log();
  ASSERT_EQ(MsgNames(node_.dir / "netmail"), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}))
      << crashmail.Log();
  EXPECT_NE(ReadFile(node_.dir / "netmail/2.msg").find("High.\r"), std::string::npos)
      << "crashmail left our message alone";
  // crashmail files tossed transit netmail as sent; clear that, as for a
  // message still to be routed.
  std::string tossed = ReadFile(node_.dir / "netmail/3.msg");
  ASSERT_GT(tossed.size(), 190u);
  tossed[186] = static_cast<char>(tossed[186] & ~kAttrSent);
  WriteFile(node_.dir / "netmail/3.msg", tossed);

  run = node_.Run();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Packed msg 2:5030/2 --> 2:5030/1"), std::string::npos) << run.output;
  // Transit mail is killed once packed; ours stays, sent, under its name.
  EXPECT_EQ(MsgNames(node_.dir / "netmail"), (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(MsgAttributes(node_.dir / "netmail/2.msg") & kAttrSent, kAttrSent);
  std::vector<std::string> packed;
  for (const PackedMessage& m : ParsePacket(ReadFile(node_.dir / "out/139c0064.cut")).messages) {
    packed.push_back(m.subject);
  }
  EXPECT_EQ(packed, (std::vector<std::string>{"Hello", "Passing through"}));
}

}  // namespace
}  // namespace kv::e2e
