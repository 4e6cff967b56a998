// korvane routing a JAM netmail area as tossers write it: FLAGS kludges
// with or without the colon (crashmail stores "FLAGS DIR"), ConfirmReq
// answered as an audit request, and the quote of a receipt or a bounce
// showing DateWritten with its seconds and DateProcessed, as the traffic
// log does. The bases are written with JamBase, dates patched in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "router/msgbase/jam_base.h"
#include "tests/msgbase/crashmail_peer.h"
#include "tests/routing/korvane_node.h"

namespace kv::e2e {
namespace {

struct JamMessage {
  FidoAddress orig, dest;
  uint32_t attributes = 0;  // besides the netmail type
  std::vector<std::string> kludges;
  uint32_t date_written = 0, date_processed = 0;  // 0: as JamBase writes them
};

uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

void Put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// A JAM netmail base at `base` holding `messages`, in order.
void WriteJam(const std::string& base, const std::vector<JamMessage>& messages) {
  JamBase jam;
  jam.SetPath(base);
  ASSERT_EQ(jam.CreateArea(), 0);
  ASSERT_EQ(jam.OpenArea(), 0);
  jam.SetAreaKind(kAreaNetmail);
  for (const JamMessage& m : messages) {
    jam.CreateMessage();
    jam.SetFrom("Sender Name");
    jam.SetTo("Remote User");
    jam.SetSubject("Hello");
    jam.SetOrig(m.orig);
    jam.SetDest(m.dest);
    jam.SetDate("01-05-26");
    jam.SetTime("13:45");
    jam.ChangeAttributes(m.attributes, true);
    for (const std::string& k : m.kludges) jam.WriteKludge(k);
    jam.WriteLine("Text of the message.");
    ASSERT_EQ(jam.SaveMessage(), 0);
  }
  ASSERT_EQ(jam.CloseArea(), 0);
  std::string jhr = ReadFile(base + ".jhr");
  const std::string jdx = ReadFile(base + ".jdx");
  ASSERT_EQ(jdx.size(), 8 * messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const size_t header = Get32(jdx, 8 * i + 4);
    if (messages[i].date_written != 0) Put32(&jhr, header + 36, messages[i].date_written);
    if (messages[i].date_processed != 0) Put32(&jhr, header + 44, messages[i].date_processed);
  }
  WriteFile(base + ".jhr", jhr);
}

class KorvaneJamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(node_.CompileNodelist(&why)) << why;
    node_.WriteRoutes("ROUTECRASH 2:5020/100 2:5030/*\r\nSENDNORMAL 2:5020/*\r\n");
    node_.WriteConfig("NETMAIL = JAM," + Base() + "\r\n");
  }
  std::string Base() const { return node_.dir / "jam/netmail"; }

  KorvaneNode node_{"korvane_jam"};
};

TEST_F(KorvaneJamTest, FlagsInEitherFormSetTheFlavour) {
  for (const char* flags : {"\x01"
                            "FLAGS DIR",
                            "\x01"
                            "FLAGS: DIR"}) {
    SCOPED_TRACE(flags + 1);
    fs::remove_all(node_.dir / "out");
    fs::create_directories(node_.dir / "out");
    JamMessage m;
    m.orig = {2, 5020, 1, 0};
    m.dest = {2, 5030, 1, 0};
    m.attributes = jam_attr::kLocal;
    m.kludges = {flags};
    WriteJam(Base(), {m});
    const ProgramRun run = node_.Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Packed msg 2:5020/1 --> 2:5030/1 Direct\n"), std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::exists(node_.dir / "out/13a60001.dut")) << run.output;
    EXPECT_FALSE(fs::exists(node_.dir / "out/139c0064.cut")) << "not via the uplink";
  }
}

// The same with the base crashmail wrote: it keeps the kludge as "FLAGS DIR".
// Mail of our own address tossed in counts as ours with USELOCALFLAG No.
TEST_F(KorvaneJamTest, CrashmailsFlagsWithoutTheColonSetTheFlavour) {
  if (!kv::testing::CrashmailInstalled()) GTEST_SKIP() << "crashmail is not installed";
  kv::testing::ScratchDir cm_dir("korvane_jam_cm");
  fs::create_directories(node_.dir / "jam");
  kv::testing::CrashmailNode crashmail(cm_dir, "JAM", Base(), "NOROUTE\n");
  kv::testing::PackedMessage m;
  m.orig_net = 5020, m.orig_node = 1, m.dest_net = 5030, m.dest_node = 1;
  m.to = "Remote User", m.from = "Sender Name", m.subject = "Hello";
  m.text =
      "\x01INTL 2:5030/1 2:5020/1\r\x01"
      "FLAGS DIR\rText.\r";
  ASSERT_EQ(crashmail.Toss(kv::testing::BuildPacket(5020, 5, 5020, 1, {m})), 0) << crashmail.Log();
  // crashmail files tossed netmail as sent; clear that (the Attribute field
  // of the first message header), as for a message still to be routed.
  std::string jhr = ReadFile(Base() + ".jhr");
  ASSERT_GT(jhr.size(), 1024u + 76u) << crashmail.Log();
  ASSERT_NE(jhr.find("FLAGS DIR"), std::string::npos) << "crashmail's form of the kludge";
  jhr[1024 + 52] = static_cast<char>(jhr[1024 + 52] & ~jam_attr::kSent);
  WriteFile(Base() + ".jhr", jhr);

  node_.WriteConfig("NETMAIL = JAM," + Base() + "\r\nUSELOCALFLAG = No\r\n");
  const ProgramRun run = node_.Run();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Packed msg 2:5020/1 --> 2:5030/1 Direct\n"), std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::exists(node_.dir / "out/13a60001.dut")) << run.output;
}

// 12 Jun 2024 12:35:03 and 15 Jun 2024 12:34:56, as seconds since 1970.
constexpr uint32_t kWritten = 1718195703;
constexpr uint32_t kProcessed = 1718454896;

TEST_F(KorvaneJamTest, ConfirmReqIsAnsweredAndQuotesShowBothDates) {
  JamMessage audit;
  audit.orig = {2, 5030, 2, 0};
  audit.dest = {2, 5020, 5, 0};
  audit.attributes = jam_attr::kInTransit | jam_attr::kAuditRequest;
  audit.date_written = kWritten;
  audit.date_processed = kProcessed;
  JamMessage unlisted = audit;
  unlisted.dest = {2, 5030, 99, 0};
  unlisted.attributes = jam_attr::kInTransit;
  WriteJam(Base(), {audit, unlisted});

  const ProgramRun run = node_.Run();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Audit requested\n"), std::string::npos) << run.output;
  const Packet p = ParsePacket(ReadFile(node_.dir / "out/139c0064.cut"));
  ASSERT_TRUE(p.ok) << p.error;
  std::vector<std::string> subjects;
  for (const PackedMessage& m : p.messages) subjects.push_back(m.subject);
  ASSERT_EQ(subjects, (std::vector<std::string>{"Audit request receipt",
                                                "Message to UNLISTED system, 2:5030/99"}));
  const std::string from =
      "From : Sender Name, 2:5030/2" + std::string(22, ' ') + "12 Jun 24  12:35:03\r";
  EXPECT_NE(p.messages[0].text.find(from + "To   : Remote User, 2:5020/5" + std::string(22, ' ') +
                                    "15 Jun 24  12:34:56\r"),
            std::string::npos)
      << p.messages[0].text;
  EXPECT_NE(p.messages[1].text.find(from + "To   : Remote User, 2:5030/99" + std::string(21, ' ') +
                                    "15 Jun 24  12:34:56\r"),
            std::string::npos)
      << p.messages[1].text;
}

}  // namespace
}  // namespace kv::e2e
