// Tests of the statistics file: creation, counters added and appended, and
// a file of another node.
#include "router/routing/statistics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The tests drive one StatisticsFile through Open, Update and Close on STAT.DAT in a fresh scratch
// directory, then mostly judge the outcome by the bytes on disk: Records reads the file and
// decodes it record by record. Index 0 is the header, and counters follow from index 1 in the
// order in which their type and address first appeared. The object is a fixture member, so a test
// that needs a second run opens it again after Close.
class StatisticsTest : public ::testing::Test {
 protected:
  // Only the directory is made here, not the file, so the first Open of a test finds STAT.DAT
  // missing.
  void SetUp() override {
    scratch_.emplace("kv_stat");
    dir_ = scratch_->Root();
    fs::create_directories(dir_);
    name_ = (dir_ / "STAT.DAT").string();
  }
  void TearDown() override { scratch_.reset(); }

  std::vector<StatRecord> Records() {
    std::ifstream in(name_, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A partly written record shows up as a remainder. The check does not stop the helper, and the
    // loop below leaves such a tail out. A file that cannot be read gives an empty vector.
    EXPECT_EQ(bytes.size() % kStatRecordSize, 0u);
    std::vector<StatRecord> out;
    for (size_t at = 0; at + kStatRecordSize <= bytes.size(); at += kStatRecordSize) {
      out.push_back(DecodeStatRecord(bytes.data() + at));
    }
    return out;
  }

  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
  std::string name_;
  const FidoAddress main_{2, 5020, 1041, 0};
  StatisticsFile stats_;
};

TEST_F(StatisticsTest, MissingFileIsCreatedWithHeaderThenCountersAppended) {
  ASSERT_EQ(stats_.Open(name_, main_, true), 0);
  // Read before Close, so the header must already be on disk once Open has returned.
  std::vector<StatRecord> created = Records();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].type, kStatSignature);
  EXPECT_TRUE(SameAddress(created[0].address, main_));
  EXPECT_NE(created[0].count, 0u);  // creation time

  const FidoAddress a{2, 5020, 100, 0}, b{2, 5030, 1, 0};
  stats_.Update(a, 1, 300);
  stats_.Update(a, 1, 200);  // the cached record
  stats_.Update(b, 1, 10);
  stats_.Update(a, 2, 7);  // another type: another record
  stats_.Update(a, 1, 5);  // found again by the scan
  EXPECT_EQ(stats_.Close(), 0);

  std::vector<StatRecord> r = Records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(SameAddress(r[1].address, a));
  EXPECT_EQ(r[1].type, 1);
  // 300 + 200 + 5 from three updates. The last one came after two other counters had been updated,
  // so it must find record 1 again instead of appending a fifth record.
  EXPECT_EQ(r[1].sum, 505u);
  EXPECT_EQ(r[1].count, 3u);
  EXPECT_TRUE(SameAddress(r[2].address, b));
  EXPECT_EQ(r[2].sum, 10u);
  EXPECT_EQ(r[2].count, 1u);
  EXPECT_EQ(r[3].type, 2);
  EXPECT_EQ(r[3].sum, 7u);
}

TEST_F(StatisticsTest, ExistingFileKeepsCountingAcrossRuns) {
  ASSERT_EQ(stats_.Open(name_, main_, false), 0);
  stats_.Update({2, 5020, 100, 0}, 3, 1);
  EXPECT_EQ(stats_.Close(), 0);
  ASSERT_EQ(stats_.Open(name_, main_, false), 0);
  stats_.Update({2, 5020, 100, 0}, 3, 1);
  EXPECT_EQ(stats_.Close(), 0);
  std::vector<StatRecord> r = Records();
  // The header and one counter: the second Open kept the file, and its update found the old
  // counter.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].count, 2u);
}

TEST_F(StatisticsTest, ForeignFileIsReportedButUpdated) {
  ASSERT_EQ(stats_.Open(name_, {1, 1, 1, 0}, false), 0);
  EXPECT_EQ(stats_.Close(), 0);
  // A nonzero answer that is still no failure: the update below must append its counter as usual.
  EXPECT_EQ(stats_.Open(name_, main_, false), kStatForeignAddress);
  stats_.Update({2, 5020, 100, 0}, 1, 9);
  EXPECT_EQ(stats_.Close(), 0);
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(StatisticsTest, EmptyNameAndUnusableFileLeaveStatisticsOff) {
  EXPECT_EQ(stats_.Open("", main_, false), 0);
  stats_.Update({2, 5020, 100, 0}, 1, 9);
  EXPECT_EQ(stats_.Close(), 0);
  // A statistics file in a directory that does not exist cannot be made.
  std::string nowhere = (dir_ / "no" / "STAT.DAT").string();
  int rc = stats_.Open(nowhere, main_, false);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kStatForeignAddress);
  stats_.Update({2, 5020, 100, 0}, 1, 9);
  // The failure was answered by Open. Close reports errors of updates only, and none was
  // attempted.
  EXPECT_EQ(stats_.Close(), 0);
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(StatisticsTest, FirstWriteErrorSwitchesOffAndIsReportedAtClose) {
  ASSERT_EQ(stats_.Open(name_, main_, false), 0);
  platform::FaultHooks hooks;
  hooks.write = [](platform::FileHandle, size_t) -> uint16_t { return platform::kDosDiskFull; };
  // The hooks are a local object reached through a pointer, so they are taken out again before the
  // test ends.
  platform::SetFaultHooks(&hooks);
  stats_.Update({2, 5020, 100, 0}, 1, 9);
  platform::SetFaultHooks(nullptr);
  // Writing works again at this point, so only the switched-off state keeps this counter out of
  // the file.
  stats_.Update({2, 5020, 100, 0}, 1, 9);  // off for the rest of the area
  EXPECT_EQ(stats_.Close(), platform::kDosDiskFull);
  // The first Close handed the error over, and a repeated one has nothing left to report.
  EXPECT_EQ(stats_.Close(), 0);
  EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
}  // namespace kv
