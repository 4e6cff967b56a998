// Interoperation of the *.MSG base with crashmail: a packet of netmail built
// here is tossed by crashmail into a *.MSG directory (lower-case names,
// garbage after the NULs of its header strings, zones in the date-stamp
// words), and MsgBase must read every message as written: names, subject,
// date, addresses completed from INTL and FMPT, kludges, FLAGS tokens, text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/address.h"
#include "common/testing/scratch_dir.h"
#include "router/msgbase/msg_base.h"
#include "tests/msgbase/crashmail_peer.h"

namespace kv {
namespace {

using testing::CrashmailNode;
using testing::PackedMessage;
using testing::ScratchDir;

TEST(CrashmailMsgTest, TossedNetmailReadsBack) {
  if (!testing::CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  ScratchDir dir("cm_msg");
  CrashmailNode node(dir, "MSG", dir.File("netmail"));

  PackedMessage one;
  one.orig_net = 5030, one.orig_node = 100, one.dest_net = 5020, one.dest_node = 1;
  one.attributes = msg_attr::kPrivate;
  one.to = "Sysop";
  one.from = "Remote User";
  one.subject = "Test one";
  one.text =
      "\x01INTL 2:5020/1 1:5030/100\r\x01MSGID: 1:5030/100 12345678\r\x01"
      "FLAGS DIR\r"
      "Hello there\rSecond line\r";
  PackedMessage two = one;
  two.attributes = 0;
  two.from = "Point User";
  two.subject = "Test two";
  two.date = "Tue 05 Jan 99 13:45";
  two.text =
      "\x01INTL 2:5020/1 2:5030/100\r\x01"
      "FMPT 4\rText two\r";
  ASSERT_EQ(node.Toss(testing::BuildPacket(5030, 100, 5020, 1, {one, two})), 0);

  std::vector<std::string> kludges;
  MsgBase::SetKludgeHook([&](const std::string& line) { kludges.push_back(line); });
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(dir.File("netmail"));
  ASSERT_EQ(base.OpenArea(), 0) << node.Log();
  ASSERT_EQ(base.CountMessages(), 2) << node.Log();
  base.SetAreaKind(kAreaNetmail);

  base.SeekFrom(1);
  ASSERT_TRUE(base.MessageFound());
  base.OpenMessage();
  ASSERT_EQ(base.LastMessageError(), 0);
  EXPECT_EQ(base.GetFrom(), "Remote User");
  EXPECT_EQ(base.GetTo(), "Sysop");
  EXPECT_EQ(base.GetSubject(), "Test one");
  EXPECT_EQ(base.GetDate(), "01-05-99");
  EXPECT_EQ(base.GetTime(), "13:45");
  EXPECT_EQ(FormatAddress(base.GetOrig()), "1:5030/100");
  EXPECT_EQ(FormatAddress(base.GetDest()), "2:5020/1");
  EXPECT_TRUE(base.IsPrivate());
  EXPECT_TRUE(base.Tokens().Has(kTokenDir));
  EXPECT_EQ(base.ReadTextLine(79), "Hello there");
  EXPECT_EQ(base.ReadTextLine(79), "Second line");
  ASSERT_GE(kludges.size(), 3u);
  EXPECT_EQ(kludges[0], "INTL 2:5020/1 1:5030/100");
  EXPECT_EQ(kludges[1], "MSGID: 1:5030/100 12345678");
  EXPECT_EQ(kludges[2], "FLAGS DIR");

  base.NextMessage();
  ASSERT_TRUE(base.MessageFound());
  base.OpenMessage();
  EXPECT_EQ(base.GetFrom(), "Point User");
  EXPECT_EQ(base.GetSubject(), "Test two");
  EXPECT_EQ(base.GetDate(), "01-05-99");
  EXPECT_EQ(FormatAddress(base.GetOrig()), "2:5030/100.4");
  EXPECT_FALSE(base.IsPrivate());
  EXPECT_EQ(base.ReadTextLine(79), "Text two");
  base.NextMessage();
  EXPECT_FALSE(base.MessageFound());
  MsgBase::SetKludgeHook(nullptr);
}

}  // namespace
}  // namespace kv
