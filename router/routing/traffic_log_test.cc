// Tests of appending traffic blocks to the traffic log file.
#include "router/routing/traffic_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "common/text.h"
#include "router/msgbase/msg_base.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class TrafficLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kv_traffic");
    dir_ = scratch_->Root();
    fs::create_directories(dir_);
    ResetSettings(kv::MutableSettings());
    kv::Run().traffic_log_off = false;
    SetRetryWaitForTest(1);
    LogInit("TEST", (dir_ / "KORVANE.LOG").string(), "!*+:# ");
  }
  void TearDown() override {
    // The program log lies in the scratch directory, so it is closed before that directory is
    // removed.
    LogClose();
    scratch_.reset();
  }
  // Returns what the call printed on the console; an empty string means that nothing was reported.
  std::string Append(const TrafficFacts& facts) {
    ::testing::internal::CaptureStdout();
    AppendTrafficBlock(ProcessContext(), facts);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
};

TEST_F(TrafficLogTest, NulWritesNothingAndBlocksAppendWithLineEnds) {
  TrafficFacts facts;
  facts.subject = "Hi";
  EXPECT_EQ(Append(facts), "");  // TRAFFICLOG defaults to NUL
  EXPECT_FALSE(fs::exists(dir_ / "NUL"));

  MutableSettings().traffic_log = (dir_ / "TRAFFIC.LOG").string();
  MutableSettings().pretty_mail = false;
  EXPECT_EQ(Append(facts), "");
  EXPECT_EQ(Append(facts), "");
  std::string text = Read(dir_ / "TRAFFIC.LOG");
  size_t first = text.find("Subj : Hi\r\n");
  ASSERT_NE(first, std::string::npos);
  // The search starts just past the first hit, so it succeeds only if the second block was added
  // behind the first and did not replace it.
  EXPECT_NE(text.find("Subj : Hi\r\n", first + 1), std::string::npos);
  // With start position 0, rfind can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(text.rfind(std::string(20, '-') + " Packed on ", 0), 0u);
}

TEST_F(TrafficLogTest, UnwritableLogIsReportedOnceAndSwitchedOff) {
  fs::create_directories(dir_ / "TRAFFIC.LOG");  // a directory cannot be appended to
  MutableSettings().traffic_log = (dir_ / "TRAFFIC.LOG").string();
  TrafficFacts facts;
  std::string text = "Can't write to traffic log " + (dir_ / "TRAFFIC.LOG").string();
  EXPECT_EQ(Append(facts), text + "\a\n");
  EXPECT_TRUE(kv::Run().traffic_log_off);
  // The path is still a directory, so the silence comes from the flag and not from a write that
  // worked.
  EXPECT_EQ(Append(facts), "");
  EXPECT_NE(Read(dir_ / "KORVANE.LOG").find(text), std::string::npos);
}

TEST_F(TrafficLogTest, MsgMessageGivesNamesSubjectAndBothDates) {
  fs::create_directories(dir_ / "mail");
  // The header fields have fixed widths and are filled with zero bytes: 11 + 25 = 36 for the
  // sender, 5 + 31 = 36 for the addressee, 5 + 67 = 72 for the subject and 19 + 1 = 20 for the
  // date.
  std::string h = std::string("Ivan Petrov").append(25, '\0') +
                  std::string("Sysop").append(31, '\0') + std::string("Hello").append(67, '\0') +
                  std::string("05 Mar 24  14:07:09", 19) + '\0';
  h.append(46, '\0');
  std::ofstream(dir_ / "mail" / "1.MSG", std::ios::binary) << h << "Text\r" << '\0';
  const std::string name = (dir_ / "mail" / "1.MSG").string();
  // The file stamp supplies the received date. It is set after the temporary stream has closed the
  // file, so that writing cannot change it again, and it is a day later than the written date, so
  // swapped dates would be noticed.
  ASSERT_EQ(platform::SetFileStampByPath(name, PackDateTime({2024, 3, 6, 1, 2, 4})), 0);

  MutableSettings().traffic_log = (dir_ / "TRAFFIC.LOG").string();
  MutableSettings().pretty_mail = false;
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath((dir_ / "mail").string() + "/");
  ASSERT_EQ(base.OpenArea(), 0);
  base.SeekFrom(1);
  ASSERT_TRUE(base.MessageFound());
  // The record takes its names, subject and dates from the open message, so this comes before
  // WriteTrafficRecord.
  base.OpenMessage();
  WriteTrafficRecord(ProcessContext(), base, AreaKind::kFido, {2, 5020, 1041, 0}, {2, 5030, 1, 0},
                     {2, 5020, 1041, 0}, {2, 5020, 100, 0}, "", "", "", 42);
  std::string text = Read(dir_ / "TRAFFIC.LOG");
  // Pads to the date column; a head longer than 50 characters would make the unsigned subtraction
  // wrap.
  auto column = [](const std::string& head) { return head + std::string(50 - head.size(), ' '); };
  EXPECT_NE(
      text.find("\r\n" + column("From : Ivan Petrov, 2:5020/1041") + "05 Mar 24  14:07:09\r\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("\r\n" + column("To   : Sysop, 2:5030/1 via 5020/100") + "06 Mar 24  01:02:04\r\n"),
      std::string::npos)
      << text;
  // The three empty X texts add no lines. The closing line has 76 - 2 - 1 = 73 separators before
  // the number.
  EXPECT_NE(
      text.find("\r\nSubj : Hello\r\nVia  : 2:5020/1041\r\n" + std::string(73, '-') + "42-\r\n"),
      std::string::npos)
      << text;
}

TEST_F(TrafficLogTest, HeldDatesOfMsgHeaders) {
  // The month comes first: 03-05 is 5 March.
  DateTime d = HeldDate("03-05-24", "14:07:09");
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.second, 9);
  // These two years lie on either side of the century limit at 80.
  EXPECT_EQ(HeldDate("12-31-80", "00:00:00").year, 1980);
  EXPECT_EQ(HeldDate("12-31-79", "00:00:00").year, 2079);
}

}  // namespace
}  // namespace kv
