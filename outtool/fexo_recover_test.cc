// The pieces of request recovery: mail files, the mailer's records of
// failed transfers, merging lines, and the outbound scan.
#include "outtool/fexo_recover.h"

#include <gtest/gtest.h>

#include "common/testing/scratch_dir.h"

namespace kv {
namespace {

// Tries the parts of request recovery one at a time, mostly against small files in a scratch
// directory. The fixture sets up an outbound, two separate inbounds and one node, and starts in
// Xenia mode; its tests write a log, call Check, and look at the status and the failed flag
// separately, since a failed transfer is an answer and not an error. The merge and the scan are
// tested without the fixture.
TEST(FexoRecover, MailFiles) {
  struct Case {
    const char* name;
    bool plain;      // without RESTPOLL
    bool rest_poll;  // with RESTPOLL
  } cases[] = {
      {"0000ffff.pkt", true, true}, {"x.PKT", true, true},     {"c:\\in\\abc.tu1", true, false},
      {"abcd.MO0", true, false},    {"abcd.su9", true, false}, {"readme.txt", false, false},
      {"noext", false, false},      {"a.zip", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMailFile(c.name, false), c.plain) << c.name;
    EXPECT_EQ(IsMailFile(c.name, true), c.rest_poll) << c.name;
  }
}

class FailedTransferTest : public ::testing::Test {
 protected:
  FailedTransferTest() {
    s_.main_address = {2, 5020, 1, 0};
    s_.outbound = dir_.Mkdir("out");
    s_.inbound = dir_.Mkdir("in");
    s_.protected_inbound = dir_.Mkdir("sec");
    s_.xenia = true;
    // Must name the same node as node_, since FailedTransfer takes both and does not derive one
    // from the other: 5020 is 139c and 1041 is 0411.
    base_ = dir_ / "out/139c0411";
  }

  FexoStatus Check(bool* failed) { return FailedTransfer(s_, base_, node_, failed); }

  testing::ScratchDir dir_;
  FexoSettings s_;
  std::string base_;
  FidoAddress node_{2, 5020, 1041, 0};
};

TEST_F(FailedTransferTest, XeniaLogLines) {
  struct Case {
    const char* log;      // the inbound's bad-xfer.log
    const char* arrived;  // a file present in the inbound, or ""
    bool failed;
  } cases[] = {
      {"files.lst 1234 2:5020/1041@fidonet\r\n", "", true},
      {"files.lst 1234 2:5020/1041\r\n", "files.lst", false},  // it arrived after all
      {"FILES.LST 1234 2:5020/1041\r\n", "files.lst", false},  // in any case
      {"files.lst 1234 2:5020/1042\r\n", "", false},           // another node
      {"files.lst 1234 2:5020/1041.1\r\n", "", false},         // all four parts count
      {"0000abcd.tu1 1 2:5020/1041\r\n", "", false},           // a mail bundle
      {"\r\n\r\nnews.zip 5 1041\r\n", "", true},               // short address, blank lines
  };
  for (const Case& c : cases) {
    dir_.Write("in/bad-xfer.log", c.log);
    // Clears what an earlier case left behind, which would otherwise make a later line count as
    // arrived.
    std::filesystem::remove_all(dir_ / "in/files.lst");
    if (*c.arrived) dir_.Write(std::string("in/") + c.arrived, "x");
    // Starts from the wrong answer, so a call that never set the flag would show up.
    bool failed = !c.failed;
    FexoStatus status = Check(&failed);
    EXPECT_FALSE(status.stop) << c.log << status.message;
    EXPECT_EQ(failed, c.failed) << c.log;
  }
}

TEST_F(FailedTransferTest, ProtectedLogSkipsTheInboundTest) {
  dir_.Write("sec/bad-xfer.log", "files.lst 1 2:5020/1041\r\n");
  // The same file would clear the line if it stood in the inbound's log, but that test is made for
  // log 1 alone.
  dir_.Write("in/files.lst", "x");
  bool failed = false;
  ASSERT_FALSE(Check(&failed).stop);
  EXPECT_TRUE(failed);
}

TEST_F(FailedTransferTest, GarbageLinesGiveInternalErrors) {
  // The first line already counts as a failure and ends the reading, so the garbage after it is
  // never parsed.
  dir_.Write("in/bad-xfer.log", "files.lst 1 2:5020/1041\r\n\x01\x02 garbage!!\r\n");
  bool failed;
  FexoStatus status = Check(&failed);
  EXPECT_FALSE(status.stop) << "the first counting line decides";
  dir_.Write("in/bad-xfer.log", "\x01\x02 garbage!!\r\n");
  status = Check(&failed);
  EXPECT_EQ(status.code, 201);
  EXPECT_EQ(status.message, "Internal error 1 (garbage!!)");
  // An empty inbound log reports nothing, which lets FailedTransfer go on to the protected log and
  // its number 2.
  dir_.Write("in/bad-xfer.log", "");
  dir_.Write("sec/bad-xfer.log", "x 1 2:99999999/1\r\n");
  status = Check(&failed);
  EXPECT_EQ(status.code, 202);
  EXPECT_EQ(status.message, "Internal error 2 (2:99999999/1)");
}

TEST_F(FailedTransferTest, BinkleyZFile) {
  s_.xenia = false;
  bool failed = true;
  ASSERT_FALSE(Check(&failed).stop);
  EXPECT_FALSE(failed) << "no .z file";
  // The .pkt line is passed over as mail; files.lst is in neither inbound, so it decides.
  dir_.Write("out/139c0411.z", "0000abcd.pkt 100\r\nfiles.lst 100\r\n");
  ASSERT_FALSE(Check(&failed).stop);
  EXPECT_TRUE(failed);
  // Here an arrival in the protected inbound clears the line, as ReadBinkleyFile looks in both
  // directories.
  dir_.Write("sec/files.lst", "arrived");
  ASSERT_FALSE(Check(&failed).stop);
  EXPECT_FALSE(failed);
}

TEST(FexoRecover, MergeLinesAddsOnlyMissingLines) {
  testing::ScratchDir dir;
  // "B.TXT !pw" differs from the target's line in case alone, so it is not added and the target
  // keeps its own spelling.
  std::string from = dir.Write("from", "a.txt\r\nB.TXT !pw\r\nc.txt\r\n");
  std::string to = dir.Write("to", "b.txt !PW\r\n");
  bool added;
  ASSERT_EQ(MergeLines(from, to, &added), 0);
  EXPECT_TRUE(added);
  EXPECT_EQ(dir.Read("to"), "b.txt !PW\r\na.txt\r\nc.txt\r\n");
  ASSERT_EQ(MergeLines(from, to, &added), 0);
  EXPECT_FALSE(added);
  EXPECT_EQ(MergeLines(dir / "missing", dir / "new", &added), 1);
  EXPECT_TRUE(dir.Exists("new")) << "the target is made first";
}

TEST(FexoRecover, ScanFindsFilesInRootsZonesAndPoints) {
  testing::ScratchDir dir;
  FexoSettings s;
  s.outbound = dir.Mkdir("out");
  dir.Write("out/139c0411.bac", "");
  dir.Write("out/139c0411.pnt/00000007.BAC", "");
  dir.Write("out.003/00010001.bac", "");
  // "other" does not begin with the stem "out", so the scan never enters it; the .req file below
  // fails the pattern instead.
  dir.Write("other/00010002.bac", "");
  dir.Write("out/139c0411.req", "");
  std::vector<std::string> seen;
  ASSERT_FALSE(ScanOutbound(s, "????????.bac", [&](const std::string& f) {
                 seen.push_back(f.substr(dir.Root().size() + 1));
                 return FexoContinue();
               }).stop);
  // The order of a directory search is not fixed, so the names are sorted before they are
  // compared.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "out.003/00010001.bac");
  EXPECT_EQ(seen[1], "out/139c0411.bac");
  EXPECT_EQ(seen[2], "out/139c0411.pnt/00000007.BAC");
}

}  // namespace
}  // namespace kv
