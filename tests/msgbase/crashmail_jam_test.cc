// Interoperation of the JAM base with crashmail in both directions: netmail
// that crashmail tosses into a JAM area reads back through JamBase, and a
// message that JamBase writes is exported by crashmail's SCAN into a packet
// whose names, subject, addresses, kludges and text are the ones written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/testing/scratch_dir.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/kludge.h"
#include "tests/msgbase/crashmail_peer.h"

namespace kv {
namespace {

using testing::CrashmailNode;
using testing::PackedMessage;
using testing::ScratchDir;

TEST(CrashmailJamTest, TossedNetmailReadsBack) {
  if (!testing::CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  ScratchDir dir("cm_jam_toss");
  const std::string area = dir.File("jam/netmail");
  std::filesystem::create_directories(dir.File("jam"));
  CrashmailNode node(dir, "JAM", area);

  PackedMessage m;
  m.orig_net = 5030, m.orig_node = 100, m.dest_net = 5020, m.dest_node = 1;
  m.attributes = 0x0001;  // private
  m.to = "Sysop";
  m.from = "Remote User";
  m.subject = "Test one";
  m.text =
      "\x01INTL 2:5020/1 1:5030/100\r\x01MSGID: 1:5030/100 12345678\r\x01"
      "FLAGS DIR\r"
      "Hello there\rSecond line\r";
  PackedMessage point = m;
  point.from = "Point User";
  point.subject = "Test two";
  point.attributes = 0;
  point.text =
      "\x01INTL 2:5020/1 2:5030/100\r\x01"
      "FMPT 4\rText two\r";
  ASSERT_EQ(node.Toss(testing::BuildPacket(5030, 100, 5020, 1, {m, point})), 0);

  std::vector<std::string> kludges;
  JamBase::SetKludgeHook([&](const std::string& line) { kludges.push_back(line); });
  JamBase base;
  base.SetPath(area);
  ASSERT_EQ(base.OpenArea(), 0) << node.Log();
  base.SeekFrom(1);
  ASSERT_TRUE(base.MessageFound()) << node.Log();
  base.OpenMessage();
  EXPECT_EQ(base.ErrorWord(), 0);
  EXPECT_EQ(base.GetFrom(), "Remote User");
  EXPECT_EQ(base.GetTo(), "Sysop");
  EXPECT_EQ(base.GetSubject(), "Test one");
  EXPECT_EQ(FormatAddress(base.GetOrig()), "1:5030/100");
  EXPECT_EQ(FormatAddress(base.GetDest()), "2:5020/1");
  EXPECT_EQ(base.GetDate(), "01-05-99");
  EXPECT_EQ(base.GetTime(), "13:45");
  EXPECT_TRUE(base.IsPrivate());
  // crashmail keeps FLAGS as a plain kludge line without the colon; its
  // tokens count all the same.
  EXPECT_EQ(base.Tokens().bits, 1u << kTokenDir);
  EXPECT_EQ(base.ReadTextLine(79), "Hello there");
  EXPECT_EQ(base.ReadTextLine(79), "Second line");
  ASSERT_GE(kludges.size(), 2u);
  EXPECT_EQ(kludges[0], "MSGID: 1:5030/100 12345678");
  EXPECT_EQ(kludges[1], "FLAGS DIR");

  base.NextMessage();
  ASSERT_TRUE(base.MessageFound());
  base.OpenMessage();
  EXPECT_EQ(base.GetFrom(), "Point User");
  EXPECT_EQ(FormatAddress(base.GetOrig()), "2:5030/100.4");
  EXPECT_EQ(base.ReadTextLine(79), "Text two");
  base.NextMessage();
  EXPECT_FALSE(base.MessageFound());
  base.CloseArea();
  JamBase::SetKludgeHook(nullptr);
}

TEST(CrashmailJamTest, WrittenMessageIsExportedIntact) {
  if (!testing::CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  ScratchDir dir("cm_jam_scan");
  const std::string area = dir.File("jam/netmail");
  std::filesystem::create_directories(dir.File("jam"));
  CrashmailNode node(dir, "JAM", area, "ROUTE \"1:*/*.*\" \"2:5030/100.0\" 2:5020/1\n");

  // crashmail creates the base (its names are lower case; it would not find
  // the upper-case ones of CreateArea).
  ASSERT_EQ(node.Scan(), 0);
  JamBase base;
  base.SetPath(area);
  ASSERT_EQ(base.OpenArea(), 0) << node.Log();
  base.SetAreaKind(kAreaNetmail);
  base.CreateMessage();
  base.SetFrom("Korvane Sysop");
  base.SetTo("Far Away");
  base.SetSubject("Exported");
  base.SetOrig(FidoAddress{2, 5020, 1, 0});
  base.SetDest(FidoAddress{1, 229, 2, 0});
  base.SetDate("06-15-01");  // DateWritten 0x3B2A115C: no byte from 0x80 up (see below)
  base.SetTime("13:45");
  base.SetLocal(true);
  base.SetPrivate(true);
  base.WriteKludge("\x01MSGID: 2:5020/1 1234abcd");
  base.WriteKludge("\x01PID: korvane");
  base.WriteLine("First line of text");
  base.WriteLine("Second line");
  ASSERT_EQ(base.SaveMessage(), 0);
  ASSERT_EQ(base.CloseArea(), 0);
  // crashmail 1.7 reads the 32-bit header fields of a JAM base with sign
  // extension of bytes from 0x80 up: it refuses a message whose SubfieldLen
  // (or a subfield length) has such a low byte, and misreads such dates.
  // This message keeps clear of both.
  const std::string jhr = testing::ReadWholeFile(area + ".jhr");
  ASSERT_GE(jhr.size(), 1024u + 76u);
  ASSERT_LT(static_cast<uint8_t>(jhr[1024 + 8]), 0x80) << "SubfieldLen";

  ASSERT_EQ(node.Scan(), 0);
  std::string packet;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.File("outbound"))) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".out" || ext == ".OUT")) {
      packet = testing::ReadWholeFile(e.path().string());
    }
  }
  ASSERT_FALSE(packet.empty()) << node.Log();
  const std::vector<PackedMessage> messages = testing::ParsePacket(packet);
  ASSERT_EQ(messages.size(), 1u) << node.Log();
  const PackedMessage& m = messages[0];
  EXPECT_EQ(m.from, "Korvane Sysop");
  EXPECT_EQ(m.to, "Far Away");
  EXPECT_EQ(m.subject, "Exported");
  EXPECT_EQ(m.date, "15 Jun 01  13:45:00");
  EXPECT_EQ(m.orig_net, 5020);
  EXPECT_EQ(m.orig_node, 1);
  EXPECT_EQ(m.dest_net, 229);
  EXPECT_EQ(m.dest_node, 2);
  EXPECT_NE(m.attributes & 0x0001, 0) << "private";
  EXPECT_NE(m.text.find("\x01INTL 1:229/2 2:5020/1\r"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("\x01MSGID: 2:5020/1 1234abcd\r"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("\x01PID: korvane\r"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("First line of text\rSecond line\r"), std::string::npos) << m.text;
}

}  // namespace
}  // namespace kv
