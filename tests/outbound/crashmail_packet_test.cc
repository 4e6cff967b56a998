// Interoperation of the packet writer with crashmail: messages of a *.MSG
// area are placed into the outbound the way the area scan does it, and
// crashmail tosses the packet into its own *.MSG area, where every message
// must arrive with its names, subject, kludges, text and our Via line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/address.h"
#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "common/timezone.h"
#include "router/config/settings.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/message_details.h"
#include "router/outbound/place_message.h"
#include "tests/msgbase/crashmail_peer.h"

namespace kv {
namespace {

using testing::CrashmailNode;
using testing::ScratchDir;

// Each test writes netmail into a source base, packs it with PackBase, lets crashmail toss the
// packet and reads the result back with ReadArea. Kludge lines are collected through a static
// hook, which must be set before messages are opened and cleared while the variables it captures
// still live. Settings and log belong to the whole process, so each test sets them up first and
// resets them last. Everything goes to 2:5020/1 with crash flavour, hence the packet name
// 139c0001.cut: 5020 is 139c in hex.
const FidoAddress kRouter{2, 5020, 99, 0};
const FidoAddress kCrashmail{2, 5020, 1, 0};

// Kludges are given with their leading ^A and written ahead of the text. A failed ASSERT leaves
// only this function, not the calling test, so the test runs on and also fails later on the
// missing message.
void StoreMessage(const std::string& area, const std::string& from, const FidoAddress& orig,
                  const std::string& subject, const std::vector<std::string>& kludges,
                  const std::string& text) {
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(area);
  ASSERT_EQ(base.OpenArea(), 0);
  base.SetAreaKind(kAreaNetmail);
  base.CreateMessage();
  base.SetFrom(from);
  base.SetTo("Crash Sysop");
  base.SetOrig(orig);
  base.SetDest(kCrashmail);
  base.SetSubject(subject);
  base.SetDate("12-20-26");
  base.SetTime("21:30");
  base.SetPrivate(true);
  base.SetLocal(true);
  for (const std::string& k : kludges) base.WriteKludge(k);
  base.WriteText(text);
  ASSERT_EQ(base.SaveMessage(), 0);
}

// Packs every message of the open `base` for crashmail, as the area scan
// would; `info` is filled by the base's kludge hook.
void PackBase(MessageBase& base, AreaKind kind, KludgeInfo* info) {
  // The area is handled as netmail whatever `kind` says; `kind` only tells MessageDetailsOf which
  // base format the message comes from.
  base.SetAreaKind(kAreaNetmail);
  LinkEntry link;
  link.type = PacketType::k2Plus;
  for (base.SeekFrom(1); base.MessageFound(); base.NextMessage()) {
    // The hook fills info while OpenMessage runs, so info must be emptied first. Otherwise the
    // FLAGS line of one message would still be there for the next one that has none.
    info->Reset();
    base.OpenMessage();
    PackedMessageArgs args;
    args.via_address = kRouter;
    args.origin = base.GetOrig();
    args.destination = base.GetDest();
    // An existing line is extended and a missing one is made: "FLAGS DIR" leaves as "FLAGS DIR
    // CRA", while a message without the line gets "FLAGS: CRA".
    args.flags_line = info->flags_found ? info->flags_line : "";
    args.extra_tokens.Add(kTokenCra);
    PackedMessageResult result;
    // The place is chosen anew for each message. Node and flavour stay the same, so the second
    // message is added to the packet that the first one began.
    PacketPlace place;
    ASSERT_EQ(ChoosePacket(ProcessContext(), kCrashmail, Flavour::kCrash, link, kRouter, &place),
              0);
    ASSERT_EQ(AppendToPacket(kv::Run(), place, base, MessageDetailsOf(base, kind), args, &result),
              0);
  }
}

void PackArea(const std::string& area) {
  KludgeInfo info;
  MsgBase::SetKludgeHook(
      [&info](const std::string& line) { ParseKludge(line, KludgeOptions(), &info); });
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(area);
  ASSERT_EQ(base.OpenArea(), 0);
  PackBase(base, AreaKind::kFido, &info);
  // The hook holds a reference to info, which ends with this function.
  MsgBase::SetKludgeHook(nullptr);
}

struct Received {
  std::string from, to, subject;
  FidoAddress orig, dest;
  std::vector<std::string> kludges;
  std::vector<std::string> lines;
};

std::vector<Received> ReadArea(const std::string& area) {
  std::vector<Received> messages;
  // The hook sees this pointer by reference, so changing the pointer redirects the lines, and null
  // drops them.
  std::vector<std::string>* kludges = nullptr;
  MsgBase::SetKludgeHook([&kludges](const std::string& line) {
    if (kludges != nullptr) kludges->push_back(line);
  });
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(area);
  if (base.OpenArea() != 0) return messages;
  base.SetAreaKind(kAreaNetmail);
  for (base.SeekFrom(1); base.MessageFound(); base.NextMessage()) {
    Received m;
    // Lines are collected only while this message is opened. The pointer goes back to null before
    // m ends with this turn of the loop.
    kludges = &m.kludges;
    base.OpenMessage();
    kludges = nullptr;
    m.from = base.GetFrom();
    m.to = base.GetTo();
    m.subject = base.GetSubject();
    m.orig = base.GetOrig();
    m.dest = base.GetDest();
    while (!base.EndOfText()) {
      std::string line = base.ReadTextLine(255);
      // An empty line is kept when more text follows and dropped when it was the last thing in the
      // message.
      if (!line.empty() || !base.EndOfText()) m.lines.push_back(line);
    }
    messages.push_back(m);
  }
  MsgBase::SetKludgeHook(nullptr);
  return messages;
}

// Compares only the start of a line, so a Via line can be checked without the part that changes
// from run to run. The hook passes lines without their ^A, so the prefix has none either.
bool HasKludge(const Received& m, const std::string& prefix) {
  for (const std::string& k : m.kludges) {
    if (k.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

TEST(CrashmailPacketTest, TossedMsgPacketArrivesIntact) {
  if (!testing::CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  ScratchDir dir("cm_pkt");
  ResetSettings(kv::MutableSettings());
  MutableSettings().addresses = {kRouter};
  MutableSettings().outbound = dir.File("out/");
  MutableSettings().task_number = 1;
  LogInit("KVN", "NUL", kAllMarks);
  TimeZoneFromEnvironment();

  const std::string source = dir.File("source/");
  std::filesystem::create_directories(source);
  // The FLAGS literal is split because a hex escape takes in every hex digit that follows:
  // "\x01FLAGS" would start with the single byte 0x1F.
  StoreMessage(source, "John Sender", {2, 5030, 7, 0}, "Packed by korvane",
               {"\x01MSGID: 2:5030/7 0badcafe",
                "\x01"
                "FLAGS DIR"},
               "Hello there\rSecond line\r\r\r");
  // Covers what the first message does not: an origin with a point, and no FLAGS line to extend.
  StoreMessage(source, "Point User", {2, 5030, 7, 3}, "From a point", {"\x01MSGID: 2:5030/7.3 1"},
               "Only line\r");
  PackArea(source);

  const std::string packet = testing::ReadWholeFile(dir.File("out/139c0001.cut"));
  ASSERT_GT(packet.size(), 60u);
  // A flag left behind would keep a mailer from calling the node.
  EXPECT_FALSE(testing::Exists(dir.File("out/139c0001.bsy")));

  CrashmailNode node(dir, "MSG", dir.File("netmail"), "NOROUTE\n");
  ASSERT_EQ(node.Toss(packet), 0) << node.Log();
  const std::vector<Received> got = ReadArea(dir.File("netmail"));
  // Must stop the test here, as the checks below index got directly.
  ASSERT_EQ(got.size(), 2u) << node.Log();

  EXPECT_EQ(got[0].from, "John Sender");
  EXPECT_EQ(got[0].to, "Crash Sysop");
  EXPECT_EQ(got[0].subject, "Packed by korvane");
  EXPECT_EQ(FormatAddress(got[0].orig), "2:5030/7");
  EXPECT_EQ(FormatAddress(got[0].dest), "2:5020/1");
  EXPECT_TRUE(HasKludge(got[0], "MSGID: 2:5030/7 0badcafe"));
  EXPECT_TRUE(HasKludge(got[0], "FLAGS DIR CRA"));
  EXPECT_TRUE(HasKludge(got[0], "Via Korvane/DOS 0.46b 2:5020/99, "));
  // The stored text ended in three CRs; the empty lines they make are not expected back.
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{"Hello there", "Second line"}));

  EXPECT_EQ(got[1].from, "Point User");
  EXPECT_EQ(got[1].subject, "From a point");
  EXPECT_EQ(FormatAddress(got[1].orig), "2:5030/7.3");
  EXPECT_TRUE(HasKludge(got[1], "FLAGS: CRA"));
  EXPECT_TRUE(HasKludge(got[1], "MSGID: 2:5030/7.3 1"));
  EXPECT_EQ(got[1].lines, std::vector<std::string>{"Only line"});
  LogClose();
  ResetSettings(kv::MutableSettings());
}

TEST(CrashmailPacketTest, TossedJamPacketArrivesWithItsAddressingAndTrace) {
  if (!testing::CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  ScratchDir dir("cm_jam");
  ResetSettings(kv::MutableSettings());
  MutableSettings().addresses = {kRouter};
  MutableSettings().outbound = dir.File("out/");
  MutableSettings().task_number = 1;
  LogInit("KVN", "NUL", kAllMarks);
  TimeZoneFromEnvironment();

  const std::string jam_path = dir.File("jam/netmail");
  {
    // The block closes this base before packing, so PackBase works from what was saved to disk and
    // not from the state of the writer.
    JamBase base;
    base.SetPath(jam_path);
    ASSERT_EQ(base.CreateArea(), 0);
    ASSERT_EQ(base.OpenArea(), 0);
    base.SetAreaKind(kAreaNetmail);
    base.CreateMessage();
    base.SetFrom("Jam Writer");
    base.SetTo("Crash Sysop");
    base.SetSubject("From a JAM base");
    base.SetOrig({2, 5030, 7, 3});
    base.SetDest(kCrashmail);
    base.SetDate("12-20-26");
    base.SetTime("21:30");
    base.SetPrivate(true);
    base.SetLocal(true);
    // Here the direct mark is an attribute and not a kludge. It has to come out as a token after
    // ours, in "FLAGS: CRA DIR".
    base.ChangeAttributes(jam_attr::kDirect, true);
    base.WriteKludge("\x01MSGID: 2:5030/7.3 5eed");
    // A trace line of an earlier system, which must survive beside the Via line added in packing.
    base.WriteKludge("\x01Via 2:5030/7 @20261220.213000 Other/1.0");
    base.WriteLine("JAM text");
    ASSERT_EQ(base.SaveMessage(), 0);
    ASSERT_EQ(base.CloseArea(), 0);
  }
  KludgeInfo info;
  JamBase::SetKludgeHook(
      [&info](const std::string& line) { ParseKludge(line, KludgeOptions(), &info); });
  {
    JamBase base;
    base.SetPath(jam_path);
    ASSERT_EQ(base.OpenArea(), 0);
    PackBase(base, AreaKind::kJam, &info);
    base.CloseArea();
  }
  JamBase::SetKludgeHook(nullptr);

  // The receiving area is *.MSG although the source is JAM, so ReadArea serves both tests.
  CrashmailNode node(dir, "MSG", dir.File("netmail"), "NOROUTE\n");
  ASSERT_EQ(node.Toss(testing::ReadWholeFile(dir.File("out/139c0001.cut"))), 0) << node.Log();
  const std::vector<Received> got = ReadArea(dir.File("netmail"));
  ASSERT_EQ(got.size(), 1u) << node.Log();
  EXPECT_EQ(got[0].from, "Jam Writer");
  EXPECT_EQ(got[0].subject, "From a JAM base");
  EXPECT_EQ(FormatAddress(got[0].orig), "2:5030/7.3");
  EXPECT_EQ(FormatAddress(got[0].dest), "2:5020/1");
  // INTL names the destination first and then the origin, both without points, so point 3 of the
  // origin has to travel in FMPT.
  EXPECT_TRUE(HasKludge(got[0], "INTL 2:5020/1 2:5030/7"));
  EXPECT_TRUE(HasKludge(got[0], "FMPT 3"));
  EXPECT_TRUE(HasKludge(got[0], "FLAGS: CRA DIR"));
  EXPECT_TRUE(HasKludge(got[0], "MSGID: 2:5030/7.3 5eed"));
  EXPECT_TRUE(HasKludge(got[0], "Via 2:5030/7 @20261220.213000 Other/1.0"));
  EXPECT_TRUE(HasKludge(got[0], "Via Korvane/DOS 0.46b 2:5020/99, "));
  EXPECT_EQ(got[0].lines, std::vector<std::string>{"JAM text"});
  LogClose();
  ResetSettings(kv::MutableSettings());
}

}  // namespace
}  // namespace kv
