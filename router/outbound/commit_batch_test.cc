// The batched commit on real files: each packet written once with its
// messages, journal records that name exactly the bytes in the packets,
// output held until the commit with a failed message's lines replaced by
// its failure; and recovery from those records after the packets were cut
// short in the ways a kill or a power cut leaves them.
#include "router/outbound/commit_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/config/settings.h"
#include "router/msgbase/jam_base.h"
#include "router/outbound/commit_record.h"
#include "router/outbound/run_recovery.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A packet header (its last byte zero, as the writer leaves it) and the
// terminator.
const std::string kHeader = std::string(57, 'H') + '\0';
const std::string kEmpty = kHeader + std::string(2, '\0');

// A packed message as RenderPackedMessage makes it: type word .. text NUL.
std::string Packed(const std::string& text) {
  return std::string("\x02\x00", 2) + std::string(12, '\x01') + "Sysop" + '\0' + text + '\0';
}

PendingMark Mark(int number) {
  PendingMark m;
  m.area = "/nonexistent/area";
  m.position = number;
  return m;
}

class CommitBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_batch_" + std::to_string(platform::ProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    kv::Run().home_directory = dir_.string() + "/";
    MutableSettings().dynamic_path = dir_.string();
    ASSERT_EQ(ProcessContext().journal.Open(kv::Run().StateDirectory()), 0);
    one_ = (dir_ / "139c0064.cut").string();
    two_ = (dir_ / "139c00c8.hut").string();  // made by the batch
    testing::WriteWholeFile(one_, kEmpty);
  }
  void TearDown() override {
    ProcessContext().journal.Close();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string one_, two_;
};

TEST_F(CommitBatchTest, PacketsJournalAndHeldOutput) {
  const std::string a = Packed("first"), b = Packed("second"), c = Packed("third");
  ::testing::internal::CaptureStdout();
  {
    const RunContext context = ProcessContext();
    PendingBatch batch(context);
    context.console.Line("before");
    batch.Add(one_, "", a, Mark(1), false);
    context.console.Line("packed 1");
    batch.EndMessage();
    context.console.Line("between");
    batch.Add(two_, kHeader, b, Mark(2), false);
    batch.EndMessage();
    batch.Add(one_, "", c, Mark(3), false);
    batch.EndMessage();
    batch.Add((dir_ / "missing" / "x.cut").string(), "", Packed("lost"), Mark(4), false);
    context.console.Line("packed 4");
    batch.EndMessage();
    batch.Flush();
  }
  const std::string console = ::testing::internal::GetCapturedStdout();
  // In order, with the failed message's line replaced by its failure.
  EXPECT_EQ(console.substr(0, console.find("Can't pack msg to ")),
            "before\npacked 1\nbetween\n");
  EXPECT_EQ(console.find("packed 4"), std::string::npos);

  EXPECT_EQ(testing::ReadWholeFile(one_), kHeader.substr(0, 57) + '\0' + a + c + std::string(2, '\0'));
  EXPECT_EQ(testing::ReadWholeFile(two_), kHeader.substr(0, 57) + '\0' + b + std::string(2, '\0'));

  int32_t pid = 0;
  std::vector<PacketGroup> groups;
  std::vector<LineRecord> lines;
  ASSERT_TRUE(ParseBatchJournal(testing::ReadWholeFile(ProcessContext().journal.Path()), &pid,
                                &groups, &lines));
  EXPECT_EQ(pid, platform::ProcessId());
  ASSERT_EQ(groups.size(), 2u);  // the missing packet has no record
  EXPECT_FALSE(groups[0].packet.created);
  EXPECT_TRUE(groups[1].packet.created);
  ASSERT_EQ(groups[0].messages.size(), 2u);
  for (const PacketGroup& g : groups) {
    // A new packet is made by the flush, after its record: size 0 before.
    EXPECT_EQ(g.packet.size, g.packet.created ? 0 : static_cast<int64_t>(kEmpty.size()));
    const std::string packet = testing::ReadWholeFile(g.packet.path);
    for (const MessageRecord& m : g.messages) {
      const std::string bytes = packet.substr(static_cast<size_t>(m.offset),
                                              static_cast<size_t>(m.length));
      EXPECT_EQ(BytesCrc(bytes.data(), bytes.size()), m.crc) << g.packet.path;
    }
  }
}

// A packet the batch means to make, found there at the flush, is another
// writer's: its bytes stay and the message stays unsent. An empty one holds
// nothing to lose and is made the packet.
TEST_F(CommitBatchTest, APacketFoundWhereANewOneGoesIsNeverTruncated) {
  const std::string theirs = kHeader.substr(0, 57) + '\0' + Packed("theirs") + std::string(2, '\0');
  const std::string ours = kHeader.substr(0, 57) + '\0' + Packed("ours") + std::string(2, '\0');
  struct Case {
    const char* what;
    std::string found, after;
    bool packed;
  };
  const Case cases[] = {
      {"another writer's packet", theirs, theirs, false},
      {"an empty file", "", ours, true},
  };
  for (const Case& c : cases) {
    testing::WriteWholeFile(two_, c.found);
    ::testing::internal::CaptureStdout();
    uint16_t rc = 0;
    {
      const RunContext context = ProcessContext();
      PendingBatch batch(context);
      batch.Add(two_, kHeader, Packed("ours"), Mark(2), false);
      batch.EndMessage();
      rc = batch.CommitNow();
    }
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc == 0, c.packed) << c.what;
    EXPECT_EQ(console.find("Can't pack msg to ") == std::string::npos, c.packed)
        << c.what << ": " << console;
    EXPECT_EQ(testing::ReadWholeFile(two_), c.after) << c.what;
  }
}

// A dead run's journal over the packets of the batch above, each case
// leaving the packets as a cut-off run could.
TEST_F(CommitBatchTest, RecoveryReadsThePackets) {
  const std::string a = Packed("first"), b = Packed("second"), c = Packed("third");
  const std::string whole_one = kHeader.substr(0, 57) + '\0' + a + c + std::string(2, '\0');
  const std::string whole_two = kHeader.substr(0, 57) + '\0' + b + std::string(2, '\0');
  const size_t c_at = 57 + 1 + a.size();  // where the third message begins
  struct Case {
    const char* what;
    std::string one, two;                 // the packets as the cut left them
    std::string one_after, two_after;     // and after recovery ("-": removed)
  };
  const Case cases[] = {
      {"all whole", whole_one, whole_two, whole_one, whole_two},
      {"a message torn", whole_one.substr(0, c_at + 9), whole_two,
       whole_one.substr(0, c_at) + std::string(2, '\0'), whole_two},
      {"the terminator lost", whole_one.substr(0, whole_one.size() - 2), whole_two, whole_one,
       whole_two},
      {"the appends lost", kEmpty, kEmpty, kEmpty, kEmpty},
      {"size kept, data lost", whole_one.substr(0, 60) + std::string(whole_one.size() - 60, '\0'),
       whole_two, whole_one.substr(0, 58) + std::string(2, '\0'), whole_two},
      {"a new packet's header lost", whole_one, "", whole_one, "-"},
      {"another packet now", std::string(58, 'X') + std::string(2, '\0'), whole_two,
       std::string(58, 'X') + std::string(2, '\0'), whole_two},
  };
  std::string journal;
  {
    const RunContext context = ProcessContext();
    PendingBatch batch(context);
    batch.Add(one_, "", a, Mark(1), false);
    batch.Add(two_, kHeader, b, Mark(2), false);
    batch.Add(one_, "", c, Mark(3), false);
    ::testing::internal::CaptureStdout();
    batch.Flush();
    ::testing::internal::GetCapturedStdout();
    journal = testing::ReadWholeFile(ProcessContext().journal.Path());
  }
  // The same records as a dead process's.
  const std::string own = "pid " + std::to_string(platform::ProcessId()) + " ";
  journal.replace(journal.find(own), own.size(), "pid 999999 ");
  for (const Case& k : cases) {
    testing::WriteWholeFile(one_, k.one);
    testing::WriteWholeFile(two_, k.two);
    testing::WriteWholeFile(dir_ / "KORJOURN.999999", journal);
    ProcessContext().journal.Close();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RecoverInterruptedRuns(ProcessContext()), 0) << k.what;
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir_ / "KORJOURN.999999")) << k.what;
    EXPECT_EQ(testing::ReadWholeFile(one_), k.one_after) << k.what;
    if (std::string(k.two_after) == "-") {
      EXPECT_FALSE(fs::exists(two_)) << k.what;
    } else {
      EXPECT_EQ(testing::ReadWholeFile(two_), k.two_after) << k.what;
    }
  }
}

// A JAM base of three local messages; the second and third Kill/Sent.
std::string MakeJamBase(const fs::path& dir) {
  const std::string path = (dir / "jam").string();
  JamBase base;
  base.SetPath(path);
  EXPECT_EQ(base.CreateArea(), 0);
  EXPECT_EQ(base.OpenArea(), 0);
  base.SetAreaKind(kAreaNetmail);
  for (int i = 1; i <= 3; ++i) {
    base.CreateMessage();
    base.SetFrom("Ivan");
    base.SetTo("Sysop");
    base.SetSubject("subject " + std::to_string(i));
    base.SetOrig(FidoAddress{2, 5020, 1, 0});
    base.SetDest(FidoAddress{2, 5030, static_cast<uint16_t>(i), 0});
    base.SetLocal(true);
    base.SetKillSent(i > 1);
    base.WriteLine("text");
    EXPECT_EQ(base.SaveMessage(), 0);
  }
  EXPECT_EQ(base.CloseArea(), 0);
  return path;
}

// The first message is deleted, the second marked sent keeping itself,
// the third marked sent: their marks wait for the flush, after the
// packet holds all three, and are written in message order under the
// base's lock, held from the first mark on.
TEST_F(CommitBatchTest, JamMarksWaitForTheFlush) {
  const std::string path = MakeJamBase(dir_);
  const std::string jhr = path + ".jhr", jdx = path + ".jdx";
  const std::string before = testing::ReadWholeFile(jhr) + testing::ReadWholeFile(jdx);
  const MarkAction actions[] = {MarkAction::kDelete, MarkAction::kSentKeep, MarkAction::kSent};
  std::string all;
  std::vector<std::pair<std::string, size_t>> writes;  // file name, bytes
  std::vector<int64_t> packet_at_mark;                   // packet size at each JAM write
  platform::FaultHooks hooks;
  hooks.write = [&](platform::FileHandle handle, size_t count) -> uint16_t {
    std::error_code ec;
    const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(handle), ec);
    const std::string ext = file.extension().string();
    if (ext == ".jhr" || ext == ".jdx") {
      writes.emplace_back(ext, count);
      packet_at_mark.push_back(static_cast<int64_t>(fs::file_size(one_)));
    }
    return 0;
  };
  JamBase base;
  base.SetPath(path);
  ASSERT_EQ(base.OpenArea(), 0);
  {
    const RunContext context = ProcessContext();
    PendingBatch batch(context);
    base.SeekFrom(1);
    for (MarkAction action : actions) {
      ASSERT_TRUE(base.MessageFound());
      base.OpenMessage();
      PendingMark mark;
      mark.kind = 'J';
      mark.area = path;
      mark.position = base.Position();
      mark.identity = MessageIdentity(base.GetFrom(), base.GetTo(), base.GetSubject(),
                                      base.GetDate(), base.GetTime());
      mark.action = action;
      const std::string bytes = Packed(base.GetSubject());
      all += bytes;
      batch.Add(one_, "", bytes, mark, false);
      batch.DeferMark(base);
      batch.EndMessage();
      base.NextMessage();
    }
    EXPECT_EQ(testing::ReadWholeFile(jhr) + testing::ReadWholeFile(jdx), before) << "a mark made before the flush";
    // Nobody else may move a header before its mark is made.
    platform::FileHandle other = platform::kNoFile;
    ASSERT_EQ(platform::Open(jhr, platform::kModeReadDenyNone, &other), 0);
    EXPECT_NE(platform::LockRegion(other, 0, 1), 0);
    platform::SetFaultHooks(&hooks);
    ::testing::internal::CaptureStdout();
    batch.Flush();
    ::testing::internal::GetCapturedStdout();
    platform::SetFaultHooks(nullptr);
    EXPECT_EQ(platform::LockRegion(other, 0, 1), 0) << "the lock outlived the flush";
    (void)platform::UnlockRegion(other, 0, 1);
    (void)platform::Close(other);
  }
  ASSERT_EQ(base.CloseArea(), 0);
  const std::string packet = kHeader.substr(0, 57) + '\0' + all + std::string(2, '\0');
  EXPECT_EQ(testing::ReadWholeFile(one_), packet);
  for (int64_t size : packet_at_mark) EXPECT_EQ(size, static_cast<int64_t>(packet.size()));
  // Deletion (header, index record, base header), then two sent marks.
  const std::vector<std::pair<std::string, size_t>> expected = {
      {".jhr", 76}, {".jdx", 8},   {".jhr", 1024}, {".jhr", 76},
      {".jhr", 1024}, {".jhr", 76}, {".jhr", 1024}};
  EXPECT_EQ(writes, expected);

  JamBase after;
  after.SetPath(path);
  ASSERT_EQ(after.OpenArea(), 0);
  after.SeekFrom(1);
  after.OpenMessage();
  EXPECT_EQ(after.GetSubject(), "subject 2") << "the deleted message is still indexed";
  EXPECT_TRUE(after.IsSent());
  EXPECT_FALSE(after.IsKillSent());
  EXPECT_NE(after.DateProcessed(), 0u);
  after.NextMessage();
  after.OpenMessage();
  EXPECT_EQ(after.GetSubject(), "subject 3");
  EXPECT_TRUE(after.IsSent());
  EXPECT_TRUE(after.IsKillSent());
  EXPECT_EQ(after.CountMessages(), 2);
  ASSERT_EQ(after.CloseArea(), 0);
  // The counter readers watch moved as four single changes would move it.
  const auto counter = [](const std::string& bytes) {
    return static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  };
  EXPECT_EQ(counter(testing::ReadWholeFile(jhr)), counter(before) + 4);
}

TEST(CommitRecordTest, RecordsReadBackAndACutOneEndsThem) {
  PacketRecord p;
  p.created = true;
  p.size = 60;
  p.head_crc = 4000000000u;
  p.path = "/out/with blank/139c0064.cut";
  MessageRecord m;
  m.mark = Mark(7);
  m.mark.kind = 'J';
  m.mark.action = MarkAction::kSentKeep;
  m.mark.identity = 99;
  m.offset = 58;
  m.length = 300;
  m.crc = 12345;
  LineRecord l;
  l.mark = Mark(8);
  l.size = 10;
  l.length = 12;
  l.crc = 7;
  l.path = "/out/139c0064.flo";
  const std::string text = std::string(kBatchJournalMagic) + "\r\npid 4321 korvane\r\n" +
                           FormatPacketRecord(p) + FormatMessageRecord(m) + FormatLineRecord(l);
  int32_t pid = 0;
  std::vector<PacketGroup> groups;
  std::vector<LineRecord> lines;
  ASSERT_TRUE(ParseBatchJournal(text, &pid, &groups, &lines));
  EXPECT_EQ(pid, 4321);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].packet.path, p.path);
  EXPECT_EQ(groups[0].packet.head_crc, p.head_crc);
  EXPECT_TRUE(groups[0].packet.created);
  ASSERT_EQ(groups[0].messages.size(), 1u);
  const MessageRecord& r = groups[0].messages[0];
  EXPECT_EQ(r.mark.kind, 'J');
  EXPECT_EQ(r.mark.action, MarkAction::kSentKeep);
  EXPECT_EQ(r.mark.area, m.mark.area);
  EXPECT_EQ(r.offset, 58);
  EXPECT_EQ(r.length, 300);
  EXPECT_EQ(r.crc, 12345u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].path, l.path);
  EXPECT_EQ(lines[0].mark.area, l.mark.area);
  // A record cut while written ends what is read, and what follows it.
  const std::string line = FormatLineRecord(l);
  const std::string cut = text.substr(0, text.size() - line.size()) + "M F S 12\r\n" + line;
  ASSERT_TRUE(ParseBatchJournal(cut, &pid, &groups, &lines));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].messages.size(), 1u);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(ParseBatchJournal("KVJ -\r\npid 1 korvane\r\nend\r\n", &pid, &groups, &lines));
}

}  // namespace
}  // namespace kv
