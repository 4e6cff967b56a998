// Tests of taking a packet apart into a *.MSG area.
#include "router/outbound/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/outbound/state_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs UnpackPacket against a real *.MSG area on disk. SetUp opens an empty area, a test writes a
// packet beside it, Unpack runs the call and keeps its console output, and the checks then read
// the resulting files rather than asking the base.
class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kv_unpack");
    dir_ = scratch_->Root();
    fs::create_directories(dir_ / "dyn");
    base_.SetDefaultZone(2);
    base_.SetPath((dir_ / "dyn").string() + "/");
    // A fatal failure in SetUp makes the test body be skipped, so no test runs on an area that did
    // not open.
    ASSERT_EQ(base_.OpenArea(), 0);
    // The packet lies outside the area's directory, so checks on that directory see only what
    // unpacking put there.
    packet_ = (dir_ / "139c0064.cut").string();
  }
  void TearDown() override { scratch_.reset(); }

  // Adds only the 58 header bytes. The terminator is left to the caller so that tests can omit or
  // misplace it. The temporary stream closes at the end of the statement, so the bytes are on disk
  // before Unpack reads them.
  void WritePacket(const std::string& body) {
    std::ofstream(packet_, std::ios::binary) << std::string(58, 'H') << body;
  }
  bool Unpack() {
    ::testing::internal::CaptureStdout();
    // The node is 2:5020/100 while the packed messages come from 2:5020/1041, so a mix-up of the
    // two would show in the "Unpacked from" line.
    bool ok = UnpackPacket(ProcessContext(), packet_, {2, 5020, 100, 0}, &base_);
    console_ = ::testing::internal::GetCapturedStdout();
    return ok;
  }
  // The n-th message unpacked into the empty base (its numbers start at 2).
  fs::path MsgPath(int n) const { return dir_ / "dyn" / (std::to_string(n + 1) + ".msg"); }
  std::string Msg(int n) { return testing::ReadWholeFile(MsgPath(n)); }
  int MessageCount() {
    int n = 0;
    // Staged files end in their number, not in ".msg", so they are not counted here.
    for (const auto& e : fs::directory_iterator(dir_ / "dyn")) n += e.path().extension() == ".msg";
    return n;
  }

  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
  std::string packet_;
  std::string console_;
  MsgBase base_;
};

TEST_F(UnpackTest, EveryMessageBecomesAMessageAndThePacketGoes) {
  // The second text is 601 bytes with its CR, which CopyText takes as two pieces of 254 and one of
  // 93.
  WritePacket(PackedMessage("Sysop", "Hello", "\x01INTL 2:5030/1 2:5020/1041\rFirst\r") +
              PackedMessage(std::string(36, 'T'), "Second", std::string(600, 'x') + "\r", 0x0010) +
              std::string(2, '\0'));
  ASSERT_TRUE(Unpack());
  EXPECT_FALSE(fs::exists(packet_));
  EXPECT_EQ(console_, "Unpacking " + packet_ + "\n");
  ASSERT_EQ(MessageCount(), 2);

  std::string m = Msg(1);
  // Stops the test on a short file, because the fixed offsets below would otherwise reach past its
  // end.
  ASSERT_GE(m.size(), 190u);
  // The sender comes first in the file, though the packet stores the receiver first.
  EXPECT_EQ(m.substr(0, 12), std::string("Ivan Petrov\0", 12));
  EXPECT_EQ(m.substr(36, 6), std::string("Sysop\0", 6));
  EXPECT_EQ(m.substr(72, 6), std::string("Hello\0", 6));
  EXPECT_EQ(m.substr(144, 20), std::string("05 Mar 24  14:07:09\0", 20));
  auto word = [&m](size_t at) {
    // Low byte first. The casts keep a byte of 0x80 or more from being sign-extended: 5020 is
    // stored as 9C 13, and a negative 9C would spoil the high byte.
    return static_cast<uint16_t>(static_cast<uint8_t>(m[at]) |
                                 (static_cast<uint8_t>(m[at + 1]) << 8));
  };
  EXPECT_EQ(word(166), 1);     // destNode
  EXPECT_EQ(word(168), 1041);  // origNode
  EXPECT_EQ(word(172), 5020);  // origNet
  EXPECT_EQ(word(174), 5030);  // destNet
  // The packed 0x0001 is kept and the four bits of kUnpackedAttributes are added, 0x01A9 in all.
  EXPECT_EQ(word(186), 0x0001 | 0x0100 | 0x0080 | 0x0020 | 0x0008);
  EXPECT_EQ(m.substr(190), std::string("\x01KVN\xF9Unpacked from 2:5020/100\r"
                                       "\x01INTL 2:5030/1 2:5020/1041\rFirst\r") +
                               '\0');

  std::string second = Msg(2);
  EXPECT_EQ(second.substr(36, 36), std::string(36, 'T'));  // a full field, no zero
  EXPECT_EQ(second.substr(72, 7), std::string("Second\0", 7));
  // A text longer than one read piece arrives whole.
  EXPECT_NE(second.find(std::string(600, 'x') + "\r"), std::string::npos);
}

TEST_F(UnpackTest, DamagedPacketIsSetAsideWholeAndWhatReadsWholeIsSalvaged) {
  std::string broken = PackedMessage("Sysop", "Two", "no end");
  broken.pop_back();  // the text has no zero byte before the end of the file
  const std::string fine = PackedMessage("Sysop", "One", "Fine\r");
  WritePacket(fine + broken);
  const std::string before = testing::ReadWholeFile(packet_);
  // The answer is false even though one message was salvaged, since the packet was not taken apart
  // in full.
  EXPECT_FALSE(Unpack());
  const std::string aside = packet_ + ".bad";
  EXPECT_FALSE(fs::exists(packet_));
  EXPECT_EQ(testing::ReadWholeFile(aside), before) << "every byte is kept";
  // The three lines come from UnpackPacket, SetAsideDamagedPacket and SalvageDamaged in turn. Each
  // message here is 62 bytes, so the damage starts at 58 + 62 = 120 and runs for 62 bytes.
  EXPECT_EQ(console_, "Unpacking " + packet_ + "\nDamaged packet " + packet_ + " set aside as " +
                          aside + "\a\n1 message salvaged from " + packet_ + "; " + aside +
                          " keeps it whole, its damaged part " + std::to_string(broken.size()) +
                          " bytes from offset " + std::to_string(58 + fine.size()) + "\a\n");
  ASSERT_EQ(MessageCount(), 1);
  EXPECT_NE(Msg(1).find("Unpacked from 2:5020/100\rFine\r"), std::string::npos);
  EXPECT_EQ(Msg(1).find("no end"), std::string::npos);
}

TEST_F(UnpackTest, MalformedPacketsAreSetAside) {
  struct Case {
    const char* what;
    std::string body;
    // A message counts only if more bytes follow its text. In the "no terminator" case the text's
    // zero is the last byte of the file, hence 0. Reading also stops at a terminator, so "Hidden"
    // stays in the packet set aside.
    int salvaged;  // messages that read whole before the damage
  } cases[] = {
      {"shorter than an empty packet", "", 0},
      {"unknown message type", std::string("\x03\x00", 2) + std::string(40, 'x'), 0},
      {"no terminator", PackedMessage("Sysop", "One", "Fine\r"), 0},
      {"header cut", std::string("\x02\x00\x01\x00", 4), 0},
      {"bytes after the terminator",
       PackedMessage("Sysop", "One", "Fine\r") + std::string("\0\0", 2) +
           PackedMessage("Sysop", "Two", "Hidden\r") + std::string("\0\0", 2),
       1},
      {"unknown type after two messages",
       PackedMessage("Sysop", "One", "Fine\r") + PackedMessage("Sysop", "Two", "Also\r") +
           std::string("\x07\x00", 2) + std::string(40, 'x'),
       2},
  };
  for (const Case& c : cases) {
    WritePacket(c.body);
    EXPECT_FALSE(Unpack()) << c.what;
    EXPECT_FALSE(fs::exists(packet_)) << c.what;
    EXPECT_TRUE(fs::exists(packet_ + ".bad")) << c.what;
    EXPECT_EQ(MessageCount(), c.salvaged) << c.what;
    int staged = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "dyn")) {
      // True only for names that begin with the staging prefix; the search is held to position 0.
      staged += e.path().filename().string().rfind("KVSTAGE", 0) == 0;
    }
    EXPECT_EQ(staged, 0) << c.what;
    for (int n = 1; n <= c.salvaged; ++n) {
      EXPECT_EQ(Msg(n).find("Hidden"), std::string::npos) << c.what;
      // The cases share one area, so it must be empty again for MsgPath and the next count to
      // hold.
      fs::remove(MsgPath(n));
    }
    // Otherwise the next packet would be set aside under a numbered name, and this old file would
    // satisfy the check for ".bad".
    fs::remove(packet_ + ".bad");
  }
}

TEST_F(UnpackTest, ASecondDamagedPacketOfTheSameNameGetsANumber) {
  WritePacket("");
  EXPECT_FALSE(Unpack());
  // The first ".bad" file is still there, so the second must not replace it.
  WritePacket("");
  EXPECT_FALSE(Unpack());
  EXPECT_TRUE(fs::exists(packet_ + ".bad"));
  EXPECT_TRUE(fs::exists(packet_ + ".bad1"));
}

TEST_F(UnpackTest, AFailedStagingLeavesThePacketAndNothingInTheBase) {
  WritePacket(PackedMessage("Sysop", "One", "Fine\r") + PackedMessage("Sysop", "Two", "Too\r") +
              std::string("\0\0", 2));
  int writes = 0;
  platform::FaultHooks hooks;
  hooks.write = [&writes](platform::FileHandle, size_t) -> uint16_t {
    // Each write after the first fails, so the first message is already staged when the failure
    // comes and has to be removed again.
    return ++writes > 1 ? platform::kDosDiskFull : 0;  // the second message's file fails
  };
  platform::SetFaultHooks(&hooks);
  EXPECT_FALSE(Unpack());
  // Cleared before the retry, and before the local hooks go out of scope. The check above is an
  // EXPECT so that this line is reached even when it fails.
  platform::SetFaultHooks(nullptr);
  EXPECT_TRUE(fs::exists(packet_));
  // Stricter than counting messages: a leftover staged file would also fail it.
  EXPECT_TRUE(fs::is_empty(dir_ / "dyn"));
  EXPECT_NE(console_.find("Error in " + packet_), std::string::npos) << console_;
  EXPECT_TRUE(Unpack()) << "the packet is unpacked once there is room";
  // Two, not three: the failed attempt left no copy of the first message behind.
  EXPECT_EQ(MessageCount(), 2);
}

}  // namespace
}  // namespace kv
