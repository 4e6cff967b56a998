// Packet headers of the three types and packed messages checked byte for
// byte: a new packet, appending behind an existing message or an empty
// packet, the kludge rewrites, JAM messages, and the cut after a failed
// write.
#include "router/outbound/packed_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "common/timezone.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/test_message.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Packs a 16-bit value low byte first, so W(5020), 0x139C, gives the bytes 9C 13. The braces build
// the string from two characters, which keeps a zero byte that a C string would end at.
std::string W(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string Z(size_t n) { return std::string(n, '\0'); }
std::string Bytes(const PacketHeader& h) { return std::string(h.begin(), h.end()); }

// The point is not zero so that the tests can tell which packet types carry it: type 2+ and type
// 2.2 have a W(7), type 2.0 has none.
const FidoAddress kOrigin{2, 5020, 1041, 7};
const FidoAddress kDestination{2, 5030, 100, 0};
const DateTime kWritten{1999, 1, 2, 3, 4, 5};

TEST(PacketHeaderTest, EachTypeByteForByte) {
  // The header counts months from zero, so December, 12 here, is expected as W(11).
  const DateTime now{2026, 12, 20, 22, 45, 17};
  const std::string common = W(1041) + W(100);
  const std::string time = W(2026) + W(11) + W(20) + W(22) + W(45) + W(17);
  // The password field is eight bytes: "SECRET" is filled up with two zeros. The three expected
  // headers each come to 58 bytes, with no terminator, since BuildPacketHeader leaves that to the
  // writer.
  const std::string nets = W(5020) + W(5030) + "\xFE" + Z(1) + "SECRET" + Z(2) + W(2) + W(2);
  EXPECT_EQ(Bytes(BuildPacketHeader(PacketType::k20, kOrigin, kDestination, "fidonet", "fidonet",
                                    "SECRET", now)),
            common + time + W(2400) + W(2) + nets + Z(20));
  // Shares its first 38 bytes with type 2.0 and uses the last 20 for its own fields. The word 1
  // appears twice there, first with its bytes swapped (0x0100) and then in normal order.
  EXPECT_EQ(Bytes(BuildPacketHeader(PacketType::k2Plus, kOrigin, kDestination, "fidonet", "fidonet",
                                    "SECRET", now)),
            common + time + W(2400) + W(2) + nets + W(0) + W(0x0100) + Z(1) + "\x2E" + W(1) + W(2) +
                W(2) + W(7) + W(0) + Z(4));
  // This type has no date. Names and password are cut or zero-filled to eight bytes:
  // "TOOLONGPASSWORD" becomes "TOOLONGP", "othernetwork" becomes "othernet", and "fidonet" gets
  // one zero.
  EXPECT_EQ(Bytes(BuildPacketHeader(PacketType::k22, kOrigin, kDestination, "fidonet",
                                    "othernetwork", "TOOLONGPASSWORD", now)),
            common + W(7) + W(0) + Z(8) + W(2) + W(2) + W(5020) + W(5030) + "\xFE" + Z(1) +
                "TOOLONGP" + W(2) + W(2) + "fidonet" + Z(1) + "othernet" + Z(4));
}

// Gives each test its own scratch directory with one packet path, plus a message, its details and
// the packing arguments. Tests change these members and then compare the bytes of the packet on
// disk.
class PacketFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kv_pkt");
    dir_ = scratch_->Root();
    fs::create_directories(dir_);
    packet_ = (dir_ / "139c0411.cut").string();
    // The size is not held by the fixture, and the failure tests shrink it to 16, so it is set
    // again before each test.
    SetPacketBufferSize(65520);
    details_.written = kWritten;
    args_.origin = {2, 5020, 1, 0};
    args_.destination = {2, 5030, 1, 0};
    args_.via_address = {2, 5020, 1, 0};
    // A Via line holds the current time, which a fixed expected text cannot match. The one test
    // that wants the line turns it on.
    args_.add_via = false;
  }
  void TearDown() override {
    // The hooks are local objects of a test body, so a pointer to them must not stay installed
    // after the test ends.
    platform::SetFaultHooks(nullptr);
    scratch_.reset();
  }
  std::string Content() const {
    std::ifstream in(packet_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // packer opens the file. Earlier content is replaced.
  void WriteRaw(const std::string& bytes) const {
    std::ofstream(packet_, std::ios::binary) << bytes;
  }
  void NewPacket() const {
    // ASSERT_TRUE returns from this helper alone; the calling test goes on after a failure here.
    ASSERT_TRUE(WritePacketHeader(PacketType::k2Plus, {2, 5020, 1, 0}, {2, 5030, 1, 0}, "", "", "",
                                  packet_));
  }
  // The packed message header the fixture's message gets.
  std::string MessageHeader(uint16_t attribute = 0) const {
    // The date is 19 characters and a zero, filling its 20-byte field. The three strings after it
    // end at their zeros, with the recipient before the sender.
    return W(2) + W(1) + W(1) + W(5020) + W(5030) + W(attribute) + W(0) + "02 Jan 99  03:04:05" +
           Z(1) + message_.to + Z(1) + message_.from + Z(1) + message_.subject + Z(1);
  }
  // The text the packet gets for the fixture's message and arguments.
  std::string PackedText() {
    // Works for a packet that holds this one message, because the start of the text is computed
    // from the packet header and a single message header. Tests that call it in a loop remove the
    // packet after each round.
    NewPacket();
    PackedMessageResult result;
    EXPECT_TRUE(WritePackedMessage(message_, details_, packet_, args_, &result));
    std::string all = Content();
    const size_t start = kPacketHeaderSize + MessageHeader(PackedAttribute(details_)).size();
    // The three zeros are the end of the text and the two-byte packet terminator.
    EXPECT_EQ(all.substr(all.size() - 3), Z(3));
    // The byte count includes the text's own zero but not the terminator, hence 2 here and 3 in
    // the returned slice.
    EXPECT_EQ(result.text_bytes, all.size() - 2 - start);
    return all.substr(start, all.size() - 3 - start);
  }

  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
  std::string packet_;
  TestMessage message_;
  MessageDetails details_;
  PackedMessageArgs args_;
};

TEST_F(PacketFileTest, NewPacketThenTwoMessagesByteForByte) {
  NewPacket();
  const std::string header = Content();
  ASSERT_EQ(header.size(), 60u);
  // The casts to uint8_t matter where char is signed: 0x9C would otherwise extend to a negative
  // number and spoil the high byte.
  auto word = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(header[at]) |
                                 static_cast<uint8_t>(header[at + 1]) << 8);
  };
  // The time stamped into the packet is read back and used to build the expected header, so the
  // test does not depend on the second it runs in. The month gets its one back.
  const DateTime stamped{word(4), static_cast<uint16_t>(word(6) + 1), word(8), word(10), word(12),
                         word(14)};
  EXPECT_EQ(stamped.year, NowDateTime().year);
  EXPECT_EQ(header.substr(0, 58), Bytes(BuildPacketHeader(PacketType::k2Plus, {2, 5020, 1, 0},
                                                          {2, 5030, 1, 0}, "", "", "", stamped)));
  EXPECT_EQ(header.substr(58), Z(2));

  // The three CRs at the end shrink to one. The kludge line is 26 bytes, "Hello" with its CR 6 and
  // the final zero 1, which makes the 33 expected below.
  message_.text = "\x01MSGID: 2:5020/1 12345678\rHello\r\r\r";
  details_.msg_attribute = 0x0001 | 0x0100 | 0x0008 | 0x0080;  // Pvt Loc Snt K/S
  PackedMessageResult result;
  ASSERT_TRUE(WritePackedMessage(message_, details_, packet_, args_, &result));
  const std::string first = MessageHeader(0x0001) + "\x01MSGID: 2:5020/1 12345678\rHello\r" + Z(1);
  EXPECT_EQ(Content(), header.substr(0, 58) + first + Z(2));
  EXPECT_EQ(result.text_bytes, 33u);

  // The second message must begin on the first one's terminator, at the two zeros right after its
  // text zero. Otherwise a reader would take those zeros for the end of the packet.
  message_.text = "Second\r";
  details_.msg_attribute = 0xFFFF;
  ASSERT_TRUE(WritePackedMessage(message_, details_, packet_, args_, &result));
  EXPECT_EQ(Content(), header.substr(0, 58) + first + MessageHeader(0xFC13) + "Second\r" + Z(3));
}

TEST_F(PacketFileTest, NewPacketOfEachTypeIsHeaderAndTerminator) {
  for (PacketType type : {PacketType::k20, PacketType::k2Plus, PacketType::k22}) {
    fs::remove(packet_);
    // The header is stamped somewhere between the two clock readings, so a match with either one
    // passes even when a second ticks over during the write.
    const DateTime before = NowDateTime();
    ASSERT_TRUE(
        WritePacketHeader(type, kOrigin, kDestination, "fidonet", "fidonet", "PASS", packet_));
    const DateTime after = NowDateTime();
    const std::string bytes = Content();
    bool matched = false;
    for (const DateTime& t : {before, after}) {
      const std::string expected =
          Bytes(BuildPacketHeader(type, kOrigin, kDestination, "fidonet", "fidonet", "PASS", t)) +
          Z(2);
      matched = matched || bytes == expected;
    }
    EXPECT_TRUE(matched) << static_cast<int>(type);
  }
}

TEST_F(PacketFileTest, EmptyPacketGetsItsMessageAtOffset58AndShortFilesNone) {
  // 60 bytes is the smallest packet accepted: a 58-byte header and the terminator. The message
  // replaces the terminator and starts at offset 58.
  WriteRaw(std::string(58, 'H') + Z(2));
  message_.text = "Body";  // no CR at the end
  PackedMessageResult result;
  ASSERT_TRUE(WritePackedMessage(message_, details_, packet_, args_, &result));
  // The last header byte is taken for the zero it normally is.
  EXPECT_EQ(Content(), std::string(57, 'H') + Z(1) + MessageHeader() + "Body\r" + Z(3));

  // One byte short of the minimum: the call must refuse it and leave the file untouched.
  WriteRaw(std::string(59, 'H'));
  EXPECT_FALSE(WritePackedMessage(message_, details_, packet_, args_, &result));
  EXPECT_EQ(Content(), std::string(59, 'H'));
}

TEST_F(PacketFileTest, TextRewrites) {
  // One rewrite: setup, which may be null, adjusts the arguments and the message after the reset,
  // and packed is the expected text without headers and closing zeros.
  struct Case {
    const char* what;
    std::string text;
    std::function<void(PackedMessageArgs*, TestMessage*)> setup;
    std::string packed;
  };
  const std::string kLong(300, 'a');
  const Case cases[] = {
      {"trailing empty lines are left out", "One\r\rTwo\r\r\r\r", nullptr, "One\r\rTwo\r"},
      {"notes before the first text line", "\x01MSGID: x\rBody\r",
       [](PackedMessageArgs* a, TestMessage*) {
         // Each note is expected between two empty lines, in order, behind the leading kludges and
         // ahead of the first text line. The address shown is args_.via_address.
         a->first_note = "N1";
         a->second_note = "N2";
       },
       "\x01MSGID: x\r\rKorvane on 2:5020/1 notifies: N1\r\r"
       "\rKorvane on 2:5020/1 notifies: N2\r\rBody\r"},
      {"no notes in a message of kludges only", "\x01MSGID: x\r",
       [](PackedMessageArgs* a, TestMessage*) { a->first_note = "N1"; }, "\x01MSGID: x\r"},
      {"route list followed from a local message",
       "\x01#ROUTE 2:5020/1 2:5020/2 2:5020/3\rBody\r#ROUTE 1:1/1\r",
       [](PackedMessageArgs* a, TestMessage*) {
         a->route_active = true;
         a->follow_route_list = true;
         // Words count from 1 with #ROUTE itself as the first, so word 3 is 2:5020/2 and the new
         // line keeps just 2:5020/3. A local message also keeps its full list as #ROUTE-PRIM, and
         // the #ROUTE in the body stays as text.
         a->route_hop_index = 3;
       },
       "\x01#ROUTE-PRIM 2:5020/1 2:5020/2 2:5020/3\r\x01#ROUTE 2:5020/3\rBody\r#ROUTE 1:1/1\r"},
      {"route list used up by the hop", "#route: 2:5020/2\rBody\r",
       [](PackedMessageArgs* a, TestMessage* m) {
         a->route_active = true;
         a->follow_route_list = true;
         // Word 2 is the list's single address, so nothing is left and the line disappears. The
         // message is not local, so no #ROUTE-PRIM appears either. The line is recognised in lower
         // case, with a colon and without ^A.
         a->route_hop_index = 2;
         m->local = false;
       },
       "Body\r"},
      {"route list not followed is dropped", "\x01#ROUTE 2:5020/2\rBody\r",
       [](PackedMessageArgs* a, TestMessage* m) {
         a->route_active = true;
         m->local = false;
       },
       "Body\r"},
      {"FLAGS line rebuilt before the text",
       "\x01"
       "FLAGS PVT\rBody\r",
       [](PackedMessageArgs* a, TestMessage* m) {
         // The literal is split because F is a hex digit: written in one piece, the escape would
         // run on into the word FLAGS.
         a->flags_line =
             "\x01"
             "FLAGS PVT";
         m->SetTokens(1u << kTokenPvt);
         // DIR is added before CRA, yet the line is expected as PVT CRA DIR: the order comes from
         // the token set, not from the calls.
         a->extra_tokens.Add(kTokenDir);
         a->extra_tokens.Add(kTokenCra);
       },
       "\x01"
       "FLAGS PVT CRA DIR\rBody\r"},
      {"FLAGS line from tokens alone", "Body\r",
       [](PackedMessageArgs* a, TestMessage*) { a->extra_tokens.Add(kTokenImm); },
       "\x01"
       "FLAGS: IMM\rBody\r"},
      {"unpack marker dropped", "\x01KVN\xF9Unpacked from 2:5020/100\rBody\r", nullptr,
       "Body\r"},
      {"any internal kludge is dropped", "\x01MSGID: x\r\x01KVN\xF9Other note\rBody\r", nullptr,
       "\x01MSGID: x\rBody\r"},
      {"a long line is joined again", kLong + "\rnext", nullptr, kLong + "\rnext\r"},
      {"a long dropped line goes whole",
       "\x01"
       "FLAGS " +
           kLong + "\rBody\r",
       nullptr, "Body\r"},
  };
  for (const Case& c : cases) {
    message_.Reset();
    // The arguments belong to the fixture and carry over from case to case, so whatever a setup
    // switched on is cleared before the next one runs.
    args_.route_active = args_.follow_route_list = false;
    args_.first_note.clear();
    args_.second_note.clear();
    args_.flags_line.clear();
    args_.extra_tokens.Clear();
    message_.text = c.text;
    // Calling an empty std::function throws, so cases without a setup must be skipped here.
    if (c.setup) c.setup(&args_, &message_);
    EXPECT_EQ(PackedText(), c.packed) << c.what;
    fs::remove(packet_);
  }
}

TEST_F(PacketFileTest, CapturesTheFirstToAndFromLines) {
  // Keys match in any letter case, values are trimmed, and the later "TO: second" must not replace
  // the first value.
  message_.text = "\x01MSGID: x\rto:  John Doe  \rFROM: someone@x\rTO: second\r";
  NewPacket();
  PackedMessageResult result;
  ASSERT_TRUE(WritePackedMessage(message_, details_, packet_, args_, &result));
  EXPECT_EQ(result.to_value, "John Doe");
  EXPECT_EQ(result.from_value, "someone@x");
}

TEST_F(PacketFileTest, JamMessageGetsAddressingFlagsAndTraceLines) {
  details_.kind = AreaKind::kJam;
  // Of these three, only kDirect shows up in the FLAGS line, as DIR behind the message's own RRQ.
  details_.jam_attribute = jam_attr::kDirect | jam_attr::kPrivate | jam_attr::kLocal;
  const std::string kludge_text =
      "\x01MSGID: 2:5020/1.3 1\r\x01"
      "FLAGS RRQ\r\x01Via 2:5020/1 @20200101.000000\r"
      "\x01PATH: 5020/1\r\x01SEEN-BY: 5020/1 5030/1\r";
  // The sender's point 3 is left out of the INTL line and goes into an FMPT line instead.
  message_.orig = {2, 5020, 1, 3};
  // The Via, PATH and SEEN-BY kludges must move behind the body, SEEN-BY losing its ^A, while the
  // Via line inside the body is dropped.
  message_.text = kludge_text + "Body\r\x01Via: in the body\r";
  message_.SetTokens(1u << kTokenRrq);
  args_.flags_line =
      "\x01"
      "FLAGS RRQ";
  // The kludge text found in the text as read, or handed in whole.
  for (bool given : {false, true}) {
    message_.kludge_length = given ? 0 : kludge_text.size();
    details_.jam_kludge_text = given ? kludge_text : "";
    EXPECT_EQ(PackedText(),
              "\x01INTL 2:5030/1 2:5020/1\r\x01"
              "FMPT 3\r\x01"
              "FLAGS RRQ DIR\r"
              "\x01MSGID: 2:5020/1.3 1\rBody\r\x01Via 2:5020/1 @20200101.000000\r"
              "\x01PATH: 5020/1\rSEEN-BY: 5020/1 5030/1\r")
        << given;
    fs::remove(packet_);
  }
  details_.jam_kludge_text.clear();

  // The reverse case: a destination point gives TOPT, and kPrivate alone brings no FLAGS line.
  details_.jam_attribute = jam_attr::kPrivate;
  message_.Reset();
  message_.dest = {2, 5030, 1, 9};
  message_.text = "Body\r";
  args_.flags_line.clear();
  EXPECT_EQ(PackedText(), "\x01INTL 2:5030/1 2:5020/1\r\x01TOPT 9\rBody\r");
}

TEST(PackedAttributeTest, MsgMaskAndJamMapping) {
  MessageDetails msg;
  msg.msg_attribute = 0x0001 | 0x0100 | 0x0008 | 0x0080;
  EXPECT_EQ(PackedAttribute(msg), 0x0001);
  // With every bit set, the mask 0xFC13 shows directly: the bits of 0x03EC are removed.
  msg.msg_attribute = 0xFFFF;
  EXPECT_EQ(PackedAttribute(msg), 0xFC13);
  MessageDetails jam;
  jam.kind = AreaKind::kJam;
  // Every JAM bit set yields 0x5A13. The next check shows that local, sent and immediate add
  // nothing to it.
  jam.jam_attribute = 0xFFFFFFFF;
  EXPECT_EQ(PackedAttribute(jam), 0x0001 | 0x0200 | 0x0002 | 0x0800 | 0x0010 | 0x1000 | 0x4000);
  jam.jam_attribute = jam_attr::kLocal | jam_attr::kSent | jam_attr::kImmediate;
  EXPECT_EQ(PackedAttribute(jam), 0);
}

TEST(ViaLineTest, UtcTimeAndOffset) {
  EXPECT_EQ(ViaLine({2, 5020, 1041, 0}, "fidonet", {1996, 3, 9, 4, 3, 59}, 3 * 3600),
            "\x01Via Korvane/DOS 0.46b 2:5020/1041@fidonet, 09 Mar 1996 04:03:59 UTC +0300");
  // 5 hours 30 minutes behind UTC is -19800 seconds and must print as -0530, so the sign is kept
  // apart from the hours and minutes. An empty domain leaves out the "@", and a point other than
  // zero is shown.
  EXPECT_EQ(ViaLine({2, 5020, 1041, 7}, "", {2001, 12, 31, 23, 0, 0}, -(5 * 3600 + 30 * 60)),
            "\x01Via Korvane/DOS 0.46b 2:5020/1041.7, 31 Dec 2001 23:00:00 UTC -0530");
  // The ^A, the program name and "1:1/1" take 28 characters, so the comparison starts at the
  // comma. A zero offset prints with a plus sign.
  EXPECT_EQ(ViaLine({1, 1, 1, 0}, "", {2001, 1, 1, 0, 0, 0}, 0).substr(28),
            ", 01 Jan 2001 00:00:00 UTC +0000");
}

TEST_F(PacketFileTest, ViaLineEndsTheTextWithTheUtcTime) {
  TimeZoneFromEnvironment();
  message_.text = "Body\r";
  args_.add_via = true;
  args_.via_domain = "fidonet";
  const int64_t before = platform::UnixNow();
  const std::string text = PackedText();
  const int64_t after = platform::UnixNow();
  int32_t east = 0;
  std::string zone_name;
  bool daylight = false;
  platform::ZoneAt(after, &east, &zone_name, &daylight);
  bool matched = false;
  // The line may carry any second between the two readings, so each one is tried.
  for (int64_t t = before; t <= after; ++t) {
    const std::string via =
        ViaLine({2, 5020, 1, 0}, "fidonet", UnixToDateTime(static_cast<int32_t>(t)), east);
    matched = matched || text == "Body\r" + via + "\r";
  }
  EXPECT_TRUE(matched) << text;
}

TEST_F(PacketFileTest, FailedHeaderLeavesAnEmptyFile) {
  // With a 16-byte buffer the 60-byte packet takes several writes, so the third one fails with
  // part of the header already out.
  SetPacketBufferSize(16);
  platform::FaultHooks hooks;
  int calls = 0;
  hooks.write = [&](platform::FileHandle, size_t) -> uint16_t {
    return ++calls == 3 ? platform::kDosDiskFull : 0;
  };
  platform::SetFaultHooks(&hooks);
  EXPECT_FALSE(
      WritePacketHeader(PacketType::k20, {2, 5020, 1, 0}, {2, 5030, 1, 0}, "", "", "", packet_));
  platform::SetFaultHooks(nullptr);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(Content(), "");
  // Content() is also empty for a missing file, so existence is checked separately.
  EXPECT_TRUE(fs::exists(packet_));
}

// A write that fails part way leaves the packet exactly as it was.
TEST_F(PacketFileTest, FailedWriteIsCutBack) {
  // The small buffer fails in the middle of a message, the large one at its few big writes.
  for (size_t buffer : {size_t{16}, size_t{65520}}) {
    for (int fail_at = 1; fail_at <= 4; ++fail_at) {
      fs::remove(packet_);
      SetPacketBufferSize(buffer);
      NewPacket();
      message_.text = "First message\r";
      PackedMessageResult result;
      ASSERT_TRUE(WritePackedMessage(message_, details_, packet_, args_, &result));
      // Includes the terminator, which the second message overwrites, so cutting back must restore
      // those two zeros as well as the length.
      const std::string before = Content();
      int calls = 0;
      platform::FaultHooks hooks;
      hooks.write = [&](platform::FileHandle, size_t) -> uint16_t {
        // Just one write fails; later ones go through, so the repair of the packet can write.
        return ++calls == fail_at ? platform::kDosDiskFull : 0;
      };
      platform::SetFaultHooks(&hooks);
      message_.text = "A second message, long enough for several buffer flushes.\r";
      const bool written = WritePackedMessage(message_, details_, packet_, args_, &result);
      platform::SetFaultHooks(nullptr);
      if (calls < fail_at) {
        EXPECT_TRUE(written);  // fewer writes than the fault needs
        continue;
      }
      EXPECT_FALSE(written) << buffer << " " << fail_at;
      EXPECT_EQ(Content(), before) << buffer << " " << fail_at;
    }
  }
}

}  // namespace
}  // namespace kv
