// The packet side of recovering a killed append, case by case, and the
// journal's record read back.
#include "router/outbound/run_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A packed message's first bytes: type, six words, date, three names.
std::string Head(const std::string& subject) {
  // The explicit lengths keep the zero bytes, where a plain literal would end. The fixed part is
  // 34 bytes (2 + 12 + the 19-character date and its zero), so with the names the head for "Ours"
  // is 50 bytes long.
  return std::string("\x02\x00", 2) + std::string(12, '\x01') + "05 Mar 24  14:07:09" +
         std::string(1, '\0') + "Sysop" + std::string(1, '\0') + "Ivan" + std::string(1, '\0') +
         subject + std::string(1, '\0');
}

TEST(RunRecoveryTest, SettlePacketCutsOutOnlyOurPartOfAMessage) {
  const fs::path dir = fs::temp_directory_path() / ("kv_recover_" +
                                                    std::to_string(platform::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string packet = (dir / "139c0064.cut").string();
  // Filler will do here: SettlePacket starts reading at old_size - 2 = 58, just past these bytes.
  const std::string header(58, 'H');
  const std::string empty = header + std::string(2, '\0');
  const std::string ours = Head("Ours");
  // The message begins at offset 58, over the two zeros that close an empty packet. Of the three
  // zeros at the end, the first ends the text and the other two close the packet.
  const std::string whole = header + ours + "Text\r" + std::string(3, '\0');
  struct Case {
    const char* what;
    char state;
    bool present;
    std::string before;
    bool whole;         // SettlePacket's answer
    std::string after;  // the packet afterwards
  };
  // Without a terminator, 56 bytes are read from offset 58: the text's zero is at 55 and 55 + 3 =
  // 58 bytes are needed, so two zeros are added. "Other" shares its first 46 bytes with "Ours", so
  // only a comparison that reaches the subject tells them apart.
  const Case cases[] = {
      {"nothing appended yet", 'R', true, empty, false, empty},
      {"cut inside the header", 'R', true, header + ours.substr(0, 10), false, empty},
      {"cut inside the text", 'R', true, header + ours + "Te", false, empty},
      {"text whole, no terminator", 'R', true, header + ours + "Text\r" + std::string(1, '\0'),
       true, whole},
      {"one terminator byte", 'R', true, header + ours + "Text\r" + std::string(2, '\0'), true,
       whole},
      {"whole", 'R', true, whole, true, whole},
      {"whole, more mail behind", 'R', true, whole.substr(0, whole.size() - 2) + Head("Next") +
       "x\r" + std::string(3, '\0'), true, whole.substr(0, whole.size() - 2) + Head("Next") +
       "x\r" + std::string(3, '\0')},
      {"another's message there", 'R', true, header + Head("Other") + "x\r" + std::string(3, '\0'),
       false, header + Head("Other") + "x\r" + std::string(3, '\0')},
      {"packet gone while appending", 'R', false, "", false, ""},
      {"packet sent after the append", 'A', false, "", true, ""},
  };
  for (const Case& c : cases) {
    fs::remove(packet);
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before SettlePacket opens it.
    if (c.present) std::ofstream(packet, std::ios::binary) << c.before;
    JournalRecord r;
    r.state = c.state;
    r.packet = packet;
    r.old_size = static_cast<int64_t>(empty.size());
    // The head includes the subject's zero, so the search for the zero that ends the text starts
    // right behind it.
    r.head = ours;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SettlePacket(ProcessContext(), r), c.whole) << c.what;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::exists(packet), c.present) << c.what;
    if (c.present) {
      EXPECT_EQ(testing::ReadWholeFile(packet), c.after) << c.what;
    }
  }
  fs::remove_all(dir);
}

TEST(RunRecoveryTest, AJournalRecordReadsBackAndACutOneIsIgnored) {
  // Blanks after the end line must be tolerated. The head is in hex, so 0200ff reads back as three
  // bytes.
  const std::string text =
      "KVJ R\r\npid 4321 korvane\r\nkind=J\r\narea=/a/b\r\nposition=7\r\nidentity=99\r\n"
      "action=D\r\npacket=/o/139c0064.cut\r\nsize=60\r\nhead=0200ff\r\nend\r\n   ";
  JournalRecord r;
  ASSERT_TRUE(ParseJournal(text, &r));
  EXPECT_EQ(r.state, 'R');
  EXPECT_EQ(r.pid, 4321);
  EXPECT_EQ(r.mark.kind, 'J');
  EXPECT_EQ(r.mark.area, "/a/b");
  EXPECT_EQ(r.mark.position, 7);
  EXPECT_EQ(r.mark.identity, 99u);
  EXPECT_EQ(r.mark.action, MarkAction::kDelete);
  EXPECT_EQ(r.packet, "/o/139c0064.cut");
  EXPECT_EQ(r.old_size, 60);
  EXPECT_EQ(r.head, std::string("\x02\x00\xff", 3));
  JournalRecord cut;
  // Every field is still there; the missing end line alone must be enough to reject the record.
  EXPECT_FALSE(ParseJournal(text.substr(0, text.find("end")), &cut));
  EXPECT_FALSE(ParseJournal("not a journal", &cut));
}

TEST(RunRecoveryTest, AKeptUnpackRecordOutlivesTheRecordsAfterIt) {
  testing::ScratchDir scratch("kv_journal");
  const std::string home = scratch.Root() + "/";
  RunJournal journal;
  journal.Open(home);
  const std::string path = home + "KORJOURN." + std::to_string(platform::ProcessId());
  ASSERT_TRUE(fs::exists(path));
  journal.UnpackBegin("/o/139c0064.cut", 316, 77, "/d/KVSTAGE.1-1-", "/d/");
  journal.UnpackKeep();  // a rename failed: its messages wait for their names
  journal.Idle();
  // The next packet's record is written where the current one was.
  journal.UnpackBegin("/o/139c00c8.hut", 9000, 78, "/d/KVSTAGE.1-2-", "/d/");
  // Reads the file afresh on each call, both while the journal is open and after Close. State C is
  // expected although UnpackCommitted is never called here, so UnpackKeep itself has to store the
  // record as committed.
  auto kept = [&path] {
    for (const JournalRecord& r : ParseJournalRecords(testing::ReadWholeFile(path))) {
      if (r.state == 'C' && r.packet == "/o/139c0064.cut" && r.staging == "/d/KVSTAGE.1-1-" &&
          r.old_size == 316 && r.stamp == 77) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(kept()) << "on disk at once, for a run killed before its end";
  journal.Idle();
  journal.Close();
  // Close deletes a journal with nothing kept in it, so this also shows that the file itself
  // stayed.
  EXPECT_TRUE(kept()) << "left for the next run";
}

}  // namespace
}  // namespace kv
