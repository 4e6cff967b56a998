// Attaches, requests and polls in the outbound and in file boxes, the busy
// report, outbound roots per domain, and flow file appends of programs that
// run at the same time.
#include "router/outbound/flow_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "router/outbound/busy_report.h"
#include "router/outbound/file_box.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/outbound_test_fixture.h"

namespace kv {
namespace {

// Runs attaches, requests and polls against files on disk, then reads them back to check names,
// contents and leftover entries. The zone of kMain decides which directory a node's files go to,
// so zone 2 stays in the plain root while zone 3 gets an extension. A busy node is staged by
// writing its .bsy file by hand, which the code under test must respect as another program's flag.
// The last test starts separate processes, so that their appends really compete for one flow file.
const FidoAddress kMain{2, 5020, 1, 0};
// Net 5020 is hexadecimal 139c and node 1041 is 0411, which gives the base name 139c0411 used in
// the paths below.
const FidoAddress kNode{2, 5020, 1041, 0};

using FlowFilesTest = OutboundTest;

// The order of the calls matters here, because the final check compares the whole flow file and
// not single lines.
TEST_F(FlowFilesTest, AttachLinesWithTheirPrefixes) {
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, "C:\\FILES\\A.ZIP", Flavour::kNormal, false,
                       false, Out(), "", false),
            0);
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, "/f/b.zip", Flavour::kNormal, true, false,
                       Out(), "", false),
            0);
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, "/f/c.zip", Flavour::kNormal, false, true,
                       Out(), "", false),
            0);
  // With both flags set, kill wins over truncate and the line starts with "^".
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, "/f/d.zip", Flavour::kNormal, true, true,
                       Out(), "", false),
            0);
  // Each attach adds one line ended by CR LF, and the backslashes of the first path are stored
  // unchanged.
  EXPECT_EQ(Read("out/139c0411.flo"),
            "C:\\FILES\\A.ZIP\r\n^/f/b.zip\r\n#/f/c.zip\r\n^/f/d.zip\r\n");
  EXPECT_EQ(Entries("out"), 1);  // no busy flag left behind
}

// Node 3:10/11.1 lies outside the main zone and is a point, so its path needs the zone extension
// 003, the point directory 000a000b.pnt and the base name 00000001.
TEST_F(FlowFilesTest, UpperCaseFilesOfOtherProgramsAreFoundAndAppended) {
  Write("OUT.003/000A000B.PNT/00000001.CLO", "/old\r\n");
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, {3, 10, 11, 1}, "/new", Flavour::kCrash, false,
                       false, Out(), "", false),
            0);
  EXPECT_EQ(Read("OUT.003/000A000B.PNT/00000001.CLO"), "/old\r\n/new\r\n");
  // A lower-case directory beside the upper-case one would split the node's mail over two trees.
  EXPECT_FALSE(Exists("out.003"));
  // One entry means that neither a second .clo in lower case nor a busy flag was left in the point
  // directory.
  EXPECT_EQ(Entries("OUT.003/000A000B.PNT"), 1);
}

// The flag is written in upper case, so the check for a busy node has to ignore case as well.
TEST_F(FlowFilesTest, BusyNodeIsReportedAndTaskZeroIgnoresFlags) {
  Write("out/139C0411.BSY", "");
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, "/f/a", Flavour::kNormal, false, false,
                       Out(), "", false),
            kOutboundBusy);
  // A request and a poll respect the flag just as an attach does, and the poll is refused although
  // it asks for another flavour.
  EXPECT_EQ(
      RequestFile(ProcessContext(), kMain, kNode, "FILES", Flavour::kNormal, Out(), "", false),
      kOutboundBusy);
  EXPECT_EQ(TouchFlowFile(ProcessContext(), kMain, kNode, Flavour::kCrash, Out()), kOutboundBusy);
  EXPECT_EQ(Entries("out"), 1);  // only the other program's flag

  // A code other than kOutboundBusy must pass through ReportBusy unchanged and leave the exit
  // level alone.
  uint16_t code = kOutboundWriteFailed;
  ReportBusy(kv::Run(), &code, kNode);
  EXPECT_EQ(code, kOutboundWriteFailed);
  EXPECT_EQ(kv::Run().exit_level, 0);
  // For the busy code the report itself settles the matter: the code becomes 0, so the caller goes
  // on, and the exit level keeps the fact that a node was busy.
  code = kOutboundBusy;
  ::testing::internal::CaptureStdout();
  ReportBusy(kv::Run(), &code, kNode);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "2:5020/1041 is busy now\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kv::Run().exit_level, kExitBusy);
  const std::string log = Read("korvane.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], '*');
  EXPECT_NE(log.find(" KVN Busy 2:5020/1041\r\n"), std::string::npos);

  // Task number 0 turns busy flags off, so the same attach now succeeds while the other program's
  // flag is still there.
  MutableSettings().task_number = 0;
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, "/f/a", Flavour::kNormal, false, false,
                       Out(), "", false),
            0);
  EXPECT_EQ(Read("out/139c0411.flo"), "/f/a\r\n");
  // The lower-case name is the one this code would create, so its absence shows that no flag of
  // its own was made.
  EXPECT_FALSE(Exists("out/139c0411.bsy"));
}

// The flow file depends on the flavour but the request file does not, so the crash and hold
// requests below share one .req file.
TEST_F(FlowFilesTest, RequestKeepsAnExistingFlowFileAndPollsMakeEmptyOnes) {
  Write("out/139c0411.clo", "/keep\r\n");
  EXPECT_EQ(RequestFile(ProcessContext(), kMain, kNode, "FILES", Flavour::kCrash, Out(), "", false),
            0);
  // No hold flow file exists yet, so this request also has to create an empty .hlo beside the
  // .req.
  EXPECT_EQ(RequestFile(ProcessContext(), kMain, kNode, "NODELIST.ZIP +820540800", Flavour::kHold,
                        Out(), "", false),
            0);
  EXPECT_EQ(Read("out/139c0411.clo"), "/keep\r\n");
  EXPECT_TRUE(Exists("out/139c0411.hlo"));
  EXPECT_EQ(Read("out/139c0411.hlo"), "");
  EXPECT_EQ(Read("out/139c0411.req"), "FILES\r\nNODELIST.ZIP +820540800\r\n");

  // Point 7 gets its own directory under the node, and the file name there holds only the point
  // number.
  EXPECT_EQ(TouchFlowFile(ProcessContext(), kMain, {2, 5020, 1041, 7}, Flavour::kImmediate, Out()),
            0);
  EXPECT_EQ(Read("out/139c0411.pnt/00000007.ilo"), "");
  // Polling a flavour that already has a flow file must not truncate it, or the attached files
  // listed in it would be lost.
  EXPECT_EQ(TouchFlowFile(ProcessContext(), kMain, kNode, Flavour::kCrash, Out()), 0);
  EXPECT_EQ(Read("out/139c0411.clo"), "/keep\r\n");
  EXPECT_EQ(Entries("out"), 4);  // .clo .hlo .req .pnt, no flags
}

// The directory for zone 3 is out.003, and a plain file of that name keeps it from being made.
TEST_F(FlowFilesTest, DirectoryThatCannotBeMadeGives151) {
  Write("out.003", "a file in the way");
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, {3, 1, 1, 0}, "/f", Flavour::kNormal, false, false,
                       Out(), "", false),
            kOutboundNoFlowDir);
  EXPECT_EQ(
      RequestFile(ProcessContext(), kMain, {3, 1, 1, 0}, "F", Flavour::kNormal, Out(), "", false),
      kOutboundNoFlowDir);
  EXPECT_EQ(TouchFlowFile(ProcessContext(), kMain, {3, 1, 1, 0}, Flavour::kNormal, Out()),
            kOutboundNoFlowDir);
}

TEST_F(FlowFilesTest, FileBoxTakesCopiesUnderFreeNames) {
  const std::string box = Path("box/");
  Write("files/a.txt", "first");
  // The stamp is set to a fixed past moment, so a copy that got the current time would not pass
  // the check below.
  const uint32_t stamp = PackDateTime(DateTime{2001, 2, 3, 4, 5, 6});
  ASSERT_EQ(platform::SetFileStampByPath(Path("files/a.txt"), stamp), 0);
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/a.txt"), Flavour::kNormal, false,
                       false, Out(), box, false),
            0);
  EXPECT_EQ(Read("box/a.txt"), "first");
  EXPECT_EQ(FileStampByName(Path("box/a.txt")), stamp);
  // The same file again keeps its name; another of that name gets the next.
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/a.txt"), Flavour::kNormal, false,
                       false, Out(), box, false),
            0);
  // The box already holds a file with this name, content and stamp, so the second attach adds no
  // copy.
  EXPECT_EQ(Entries("box"), 1);
  Write("files/a.txt", "second");
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/a.txt"), Flavour::kNormal, false,
                       true, Out(), box, false),
            0);
  // The content has changed, so a.txt in the box is kept and the new copy takes the next
  // extension, .txt becoming .txu.
  EXPECT_EQ(Read("box/a.txu"), "second");
  EXPECT_EQ(Read("files/a.txt"), "");  // truncated as asked
  Write("files/b", "bee");
  // Both flags are set again, and as with the flow line prefixes kill wins: the source is deleted,
  // not emptied.
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/b"), Flavour::kNormal, true,
                       true, Out(), box, false),
            0);
  EXPECT_EQ(Read("box/b"), "bee");
  EXPECT_FALSE(Exists("files/b"));  // killed
  // A copy needs the source at once, so a missing file is an error here and not something for a
  // later session to find.
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/none"), Flavour::kNormal, false,
                       false, Out(), box, false),
            kOutboundFileMissing);
  // Files in the box need no flow line, so the outbound gets none.
  EXPECT_FALSE(Exists("out/139c0411.flo"));

  // With a file box the request file and the empty flow file both go into the box, and the
  // outbound stays empty.
  EXPECT_EQ(
      RequestFile(ProcessContext(), kMain, kNode, "FILES", Flavour::kCrash, Out(), box, false), 0);
  EXPECT_EQ(Read("box/139c0411.req"), "FILES\r\n");
  EXPECT_TRUE(Exists("box/139c0411.clo"));
  EXPECT_EQ(Entries("out"), 0);
}

// The same attach is made with the node free and then busy, so only the flag decides between
// outbound and box.
TEST_F(FlowFilesTest, BusyBoxIsUsedOnlyWhileTheNodeIsBusy) {
  const std::string box = Path("box/");
  Write("files/a.zip", "zip");
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/a.zip"), Flavour::kNormal, false,
                       false, Out(), box, true),
            0);
  EXPECT_EQ(Read("out/139c0411.flo"), Path("files/a.zip") + "\r\n");
  // While the node is free, the box directory is not even created.
  EXPECT_FALSE(Exists("box"));
  Write("out/139c0411.bsy", "");
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/a.zip"), Flavour::kNormal, false,
                       false, Out(), box, true),
            0);
  EXPECT_EQ(Read("box/a.zip"), "zip");
  EXPECT_EQ(
      RequestFile(ProcessContext(), kMain, kNode, "FILES", Flavour::kNormal, Out(), box, true), 0);
  EXPECT_EQ(Read("box/139c0411.req"), "FILES\r\n");
  // BUSYBOX without a file box: the node is just busy.
  EXPECT_EQ(AttachFile(ProcessContext(), kMain, kNode, Path("files/a.zip"), Flavour::kNormal, false,
                       false, Out(), "", true),
            kOutboundBusy);
}

TEST(FileBoxNameTest, ExtensionSequence) {
  // Extensions shorter than three characters get a 0 added. Full ones step their last character
  // through digits and letters, then carry into the middle one, as .T1z gives .T20. An empty
  // result means that no name is left.
  const std::pair<std::string, std::string> steps[] = {
      {"", ".0"},       {".", ".0"},      {".X", ".X0"},    {".XY", ".XY0"},  {".TXT", ".TXU"},
      {".TXZ", ".T10"}, {".T19", ".T1a"}, {".T1Y", ".T1Z"}, {".T1z", ".T20"}, {".T89", ".T8a"},
      {".T8z", ".T90"}, {".T9z", ""},     {".T9Z", ""},     {".TX~", ""},
  };
  for (const auto& [from, to] : steps) EXPECT_EQ(NextBoxExtension(from), to) << from;
  int count = 0;
  for (std::string ext = ".TXT"; !ext.empty(); ext = NextBoxExtension(ext)) ++count;
  // The start .TXT counts 1, .TXU to .TXZ 6, .T10 to .T19 10, .T1a to .T1z 26, and each of the
  // eight middle digits 2 to 9 has 36 endings, 331 in all.
  EXPECT_EQ(count, 1 + 6 + 10 + 26 + 8 * 36);
  EXPECT_EQ(FileBoxPacketName().size(), 12u);
  EXPECT_EQ(FileBoxPacketName().substr(8), ".PKT");
}

TEST_F(FlowFilesTest, OutboundRootsPerDomain) {
  Settings& settings = MutableSettings();
  settings.outbound = "D:\\FIDO\\OUT.X\\";
  settings.domain_kludges = {{7, "othernet"}, {2, "FidoNet"}};
  // Without multiply_outbounds the domain name is ignored and zone 7 shares the configured root.
  EXPECT_EQ(OutboundRootForZone(kv::GetSettings(), 7), "D:\\FIDO\\OUT.X\\");
  settings.multiply_outbounds = true;
  // The domain replaces the name of the last component, while the parent and the extension .X
  // stay.
  EXPECT_EQ(OutboundRootForZone(kv::GetSettings(), 7), "D:/FIDO/othernet.X/");
  // Zone 2 is the main zone and keeps the configured root although it has a domain entry; zone 1
  // keeps it because it has none.
  EXPECT_EQ(OutboundRootForZone(kv::GetSettings(), 2), "D:\\FIDO\\OUT.X\\");
  EXPECT_EQ(OutboundRootForZone(kv::GetSettings(), 1), "D:\\FIDO\\OUT.X\\");
  EXPECT_EQ(NodeDirectory(2, {7, 1, 2, 0}, OutboundRootForZone(kv::GetSettings(), 7)),
            "D:/FIDO/othernet.007/");
  OutboundLayout layout = ConfiguredLayout(kv::GetSettings());
  uint16_t zone = 0;
  // Reading a directory name back goes by the same layout: hexadecimal 007 gives zone 7, while the
  // root's own extension .x stands for the main zone.
  EXPECT_TRUE(OutboundRootZone(layout, "OTHERNET.007", &zone));
  EXPECT_EQ(zone, 7);
  EXPECT_TRUE(OutboundRootZone(layout, "out.x", &zone));
  EXPECT_EQ(zone, 2);
}

// Two programs attaching at the same moment: every line arrives whole.
TEST_F(FlowFilesTest, ConcurrentAppendsKeepEveryLine) {
  const int kLines = 1000;
  const std::string helper = KV_APPEND_HELPER;
  // Both helpers run in the background, and the shell's wait returns after both have ended, so the
  // flow file is complete before it is read.
  const std::string command = "'" + helper + "' '" + Out() + "' one " + std::to_string(kLines) +
                              " & '" + helper + "' '" + Out() + "' two " + std::to_string(kLines) +
                              " & wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The base name 13a60001 stands for net 5030, node 1.
  std::istringstream flow(Read("out/13a60001.flo"));
  std::set<std::string> lines;
  std::string line;
  int count = 0;
  while (std::getline(flow, line)) {
    ASSERT_FALSE(line.empty());
    // getline removes only the LF, so a whole line still ends in CR; one cut short by the other
    // writer would not.
    ASSERT_EQ(line.back(), '\r') << line;
    lines.insert(line);
    ++count;
  }
  EXPECT_EQ(count, 2 * kLines);
  // The set drops duplicates, so an equal size shows that no line came twice in place of a lost
  // one.
  EXPECT_EQ(lines.size(), static_cast<size_t>(2 * kLines));
  EXPECT_EQ(lines.count("/files/one_999.zip\r"), 1u);
  EXPECT_EQ(lines.count("/files/two_0.zip\r"), 1u);
}

}  // namespace
}  // namespace kv
