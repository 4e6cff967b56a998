// Generated messages as they land in the dynamic message base: header,
// kludges, greeting, gateway replies, the quoted copy and the closing.
#include "router/routing/generated_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "router/config/settings.h"
#include "router/msgbase/msg_base.h"
#include "router/routing/routing_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Read in binary, so carriage returns and NUL bytes arrive unchanged. A file that can't be opened
// gives an empty string, which Generated reports as too short.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a scratch directory with two bases: "area" holds the message to be answered,
// "dyn" takes the generated ones. A test calls Original first, then fills kludges_ as needed, runs
// a Write function and reads the result with Generated.
class GeneratedMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kvgen");
    root_ = scratch_->Root();
    fs::create_directories(root_ / "dyn");
    fs::create_directories(root_ / "area");
    // The settings outlive a single test, so they are reset here and again in TearDown.
    ResetSettings(kv::MutableSettings());
    MutableSettings().dynamic_path = (root_ / "dyn").string() + "/";
    MutableSettings().pretty_mail = false;
  }
  void TearDown() override {
    scratch_.reset();
    ResetSettings(kv::MutableSettings());
  }

  // Stores the message to be answered as 1.MSG of the area and opens it.
  void Original(const std::string& from, const std::string& text) {
    // A *.MSG header built by hand: sender at 0, recipient at 36, subject at 72, date at 144, and
    // 16-bit numbers with the low byte first. Destination node 99 and origin node 7 share net
    // 5030, which is 0x13A6 and so stored as A6 13.
    std::string b(190, '\0');
    b.replace(0, from.size(), from);
    b.replace(36, 9, "Recipient");
    b.replace(72, 4, "Test");
    b.replace(144, 19, "05 Jan 26  13:45:10");
    b[166] = 99;
    b[168] = 7;
    b[172] = static_cast<char>(5030 & 0xFF);
    b[173] = static_cast<char>(5030 >> 8);
    b[174] = static_cast<char>(5030 & 0xFF);
    b[175] = static_cast<char>(5030 >> 8);
    // The NUL ends the message text. The stream is a temporary, closed at the end of this
    // statement, so the file is complete before the area is opened.
    std::ofstream(root_ / "area/1.msg", std::ios::binary) << b << text << '\0';
    original_.SetDefaultZone(2);
    original_.SetPath((root_ / "area").string());
    ASSERT_EQ(original_.OpenArea(), 0);
    original_.SeekFrom(1);
    original_.OpenMessage();
    answered_.message = &original_;
    answered_.originator = FidoAddress{2, 5030, 7, 0};
    answered_.final_destination = answered_.header_destination = answered_.packet_destination =
        FidoAddress{2, 5030, 99, 0};
    // Points at the fixture's member, so kludge texts that a test sets after this call still reach
    // the Write functions.
    answered_.kludges = &kludges_;
  }

  // The text of the n-th generated message (after its 190-byte header);
  // the numbers of the empty dynamic base start at 2.
  std::string Generated(int n, std::string* header = nullptr) {
    // Message 1 is thus 2.msg and message 2 is 3.msg.
    const std::string b = Slurp(root_ / "dyn" / (std::to_string(n + 1) + ".msg"));
    EXPECT_GE(b.size(), 190u) << n;
    // EXPECT_GE lets the function go on, and substr(190) would throw on a shorter string.
    if (b.size() < 190) return "";
    if (header != nullptr) *header = b.substr(0, 190);
    return b.substr(190);
  }

  // Optional because the directory is made in SetUp and given up in TearDown.
  std::optional<testing::ScratchDir> scratch_;
  fs::path root_;
  MsgBase original_;
  KludgeInfo kludges_;
  AnsweredMessage answered_;
  GeneratedFailure failure_;
};

// "Tester" has no blank, so both the header's recipient and the greeting must turn into SysOp.
TEST_F(GeneratedMessageTest, BounceToAUserWithoutBlankGoesToSysOp) {
  Original("Tester", "\x01MSGID: 2:5030/7 00000001\rFirst line.\r");
  kludges_.msg_id_text = "2:5030/7 00000001";
  ASSERT_EQ(WriteUndeliverableBounce(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0},
                                     "UNLISTED", "destinator", &failure_),
            0);
  std::string header;
  const std::string text = Generated(1, &header);
  // The NUL is part of the comparison and proves that the name ends there: 7 letters and the NUL
  // make 8 bytes. The subject below is 37 characters and a NUL.
  EXPECT_EQ(header.substr(0, 8), std::string("Korvane") + '\0');
  EXPECT_EQ(header.substr(36, 6), std::string("SysOp") + '\0');
  EXPECT_EQ(header.substr(72, 38), "Message to UNLISTED system, 2:5030/99" + std::string(1, '\0'));
  // The attribute word lies at 186, low byte first. The casts keep a byte such as 0x80 from being
  // extended with its sign.
  const uint16_t attr =
      static_cast<uint8_t>(header[186]) | (static_cast<uint8_t>(header[187]) << 8);
  EXPECT_EQ(attr & 0x0180, 0x0180);  // Local and Kill/Sent
  EXPECT_NE(text.find("\x01MSGID: 2:5020/1 "), std::string::npos);
  EXPECT_NE(text.find("\x01REPLY: 2:5030/7 00000001\r"), std::string::npos);
  // No nodelist names are expected, so the blank line before the list and the one after it stand
  // together.
  EXPECT_NE(text.find("\rHi SysOp!\r\rThe destinator of your message, 2:5030/99, is not listed in "
                      "my nodelist:\r\r\rMessage was bounced.\r\rOriginal message:\r\r"),
            std::string::npos)
      << text;
  // In the quote the leading \x01 has become "@", which keeps the old MSGID apart from the new
  // message's own.
  EXPECT_NE(text.find("@MSGID: 2:5030/7 00000001\rFirst line.\r"), std::string::npos);
  EXPECT_NE(text.find("\r" + std::string(61, ' ') + "Sincerely,     \r" + std::string(68, ' ') +
                      "Korvane.\r--- Korvane/DOS 0.46/beta\r"),
            std::string::npos);
  EXPECT_EQ(text.back(), '\0');
}

// REPLYADDR and REPLYTO are both set, so the answer goes to the gateway instead of to the
// originator.
TEST_F(GeneratedMessageTest, GatewayReplyGoesToThePostmaster) {
  Original("Gate User", "Text.\r");
  kludges_.reply_addr_text = "someone@example.org";
  kludges_.reply_to_addr = FidoAddress{2, 5020, 1, 0};
  kludges_.reply_to_name = "UUCP";
  ASSERT_EQ(WriteLoopBounce(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0}, &failure_), 0);
  std::string header;
  const std::string text = Generated(1, &header);
  EXPECT_EQ(header.substr(36, 5), std::string("UUCP") + '\0');
  // Byte 166 is the low byte of the destination node; the originator would have given 7.
  EXPECT_EQ(header[166], 1);  // to 2:5020/1, the gateway
  EXPECT_NE(text.find("\rTO: postmaster@example.org\r\rHi!\r\rLoop detected while intelligent "
                      "loop checking of your message to 2:5030/99. Message was bounced.\r"),
            std::string::npos)
      << text;

  // A reply address with a blank is used as it is.
  kludges_.reply_addr_text = "Some One <someone@example.org>";
  // Written into the same base, hence read as message 2.
  ASSERT_EQ(WriteLoopBounce(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0}, &failure_), 0);
  EXPECT_NE(Generated(2).find("\rTO: Some One <someone@example.org>\r"), std::string::npos);
}

TEST_F(GeneratedMessageTest, SerialsOfTwoMessagesDifferByOne) {
  Original("Test User", "Text.\r");
  ASSERT_EQ(WriteLoopBounce(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0}, &failure_), 0);
  ASSERT_EQ(WriteLoopBounce(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0}, &failure_), 0);
  auto serial = [](const std::string& text) {
    const size_t at = text.find("\x01MSGID: 2:5020/1 ");
    // The prefix searched for is 17 characters long, counting the \x01 and the closing blank; the
    // 8 hex digits of the serial follow. A missing MSGID gives 0, which the check on the first
    // serial catches.
    return at == std::string::npos ? 0ul : std::stoul(text.substr(at + 17, 8), nullptr, 16);
  };
  const unsigned long first = serial(Generated(1));
  EXPECT_NE(first, 0ul);
  EXPECT_EQ(serial(Generated(2)), first + 1);
}

TEST_F(GeneratedMessageTest, AbbreviatedQuoteKeepsKludgesTearAndOrigin) {
  Original("Test User",
           "\x01PID: x\rline one\rline two\rline three\r--- editor\r * Origin: here (2:5030/7)\r");
  MutableSettings().arq_full_quoting = false;
  ASSERT_EQ(WriteAuditReceipt(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0},
                              SendNulTarget, &failure_),
            0);
  const std::string text = Generated(1);
  EXPECT_NE(text.find("Your message was successfully packed via \\dev\\nul.\r"), std::string::npos);
  // The separators also start with "---" but are added without passing through Classify, so they
  // keep their dashes.
  const std::string separator(76, '-');
  // "line one" is copied, "line two" brings the mark, "line three" adds nothing, and the tear and
  // origin lines are copied in their defused form.
  EXPECT_NE(text.find(separator +
                      "\r@PID: x\rline one\r[message text skipped]\r-+- editor\r"
                      " + Origin: here (2:5030/7)\r" +
                      separator + "\r"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("From : Test User, 2:5030/7"), std::string::npos);
  EXPECT_NE(text.find("Subj : Test\r"), std::string::npos);
}

TEST_F(GeneratedMessageTest, InternalKludgesAreNeverQuoted) {
  Original("Test User", "\x01KVN\xF9Unpacked from 2:5020/100\r\x01PID: x\rline one\r");
  // Both ways of quoting are run, as the kludge is dropped before they part. The abbreviated
  // receipt is written first and is message 1, the full one message 2.
  for (bool full : {false, true}) {
    MutableSettings().arq_full_quoting = full;
    ASSERT_EQ(WriteAuditReceipt(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0},
                                FidoAddress{2, 5020, 5, 0}, &failure_),
              0);
    const std::string text = Generated(full ? 2 : 1);
    EXPECT_EQ(text.find("Unpacked from"), std::string::npos) << full << text;
    // The PID line directly follows the separator, so the dropped kludge leaves no blank line
    // behind.
    EXPECT_NE(text.find(std::string(76, '-') + "\r@PID: x\rline one\r"), std::string::npos)
        << full << text;
  }
}

// The directory is never created, so opening the base fails in Begin and no message is begun.
TEST_F(GeneratedMessageTest, MissingDynamicBaseGives390) {
  Original("Test User", "Text.\r");
  MutableSettings().dynamic_path = (root_ / "nowhere").string() + "/";
  EXPECT_EQ(WriteLoopBounce(ProcessContext(), answered_, FidoAddress{2, 5020, 1, 0}, &failure_),
            kDynamicBaseError);
  EXPECT_EQ(failure_.file, MutableSettings().dynamic_path);  // what the report names
  // The lookup that finds this code works on the path without its final "/", while the report
  // above keeps the path as set.
  EXPECT_EQ(failure_.code, platform::kDosFileNotFound);
}

TEST(GeneratedNotes, NoteTexts) {
  EXPECT_EQ(OriginatorNote(FidoAddress{2, 5030, 7, 1}, "UNLISTED"),
            "The bossnode of the originator, 2:5030/7.1, is *UNLISTED*. Please *DON'T* reply to "
            "this message!");
  // The first 20 characters are enough to show that without a point the bossnode wording is
  // absent.
  EXPECT_EQ(OriginatorNote(FidoAddress{2, 5030, 7, 0}, "DOWN").substr(0, 20),
            "The originator, 2:50");
}

}  // namespace
}  // namespace kv
