// Tests of the router's nodelist index: lookups on a compiled sample
// nodelist (hubs, regions, zone and region own nets, points, the cache),
// mask matching, and the OpenIndex code of every broken invariant.
#include "router/nodeidx/node_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/testing/scratch_dir.h"
#include "nodelist/compiler.h"
#include "nodelist/nodelist_scan.h"
#include "nodelist/sample_nodelist.h"
#include "router/nodeidx/nodelist_lines.h"

namespace kv {
namespace {

FidoAddress A(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return FidoAddress{zone, net, node, point};
}

// Compiles the files into an index in dir.
void CompileIndex(const testing::ScratchDir& dir,
                  const std::vector<std::pair<std::string, uint16_t>>& files,
                  uint8_t name_form = kShortNames) {
  // ASSERT_* returns only from the function it stands in and needs that function to return void,
  // so a failed compile ends this helper early and the calling test still runs on, to fail at its
  // own OpenIndex check.
  CompilerSettings settings;
  settings.name_form = name_form;
  settings.base_dir = dir.Path();
  for (const auto& [name, kind] : files) {
    FileListEntry e;
    e.name = name;
    e.kind = kind;
    // Zone 2 serves lists that start without a Zone line, such as NETLIST.TXT in the override
    // test. A Zone line in the file wins: NODELIST.124 below opens with zone 4 and its node is
    // found as 4:40/1.
    e.zone = 2;
    // Stamp and size are read from the disk, so the file must be written before this helper runs.
    // OpenIndex compares them later, and a nodelist changed afterwards gives 401.
    e.stamp = FileStampByName(dir / name);
    e.size = uint32_t(FileSizeByName(dir / name));
    settings.files.push_back(e);
  }
  // The order matters: CompileNodelists gathers what WriteBossIndex then writes out. A result
  // whose set member is true stands for an error.
  NodelistCompiler compiler(settings);
  ASSERT_FALSE(compiler.CompileNodelists().set);
  ASSERT_FALSE(compiler.WriteBossIndex().set);
}

// Each test gets its own directory with the sample nodelist already compiled, but the index still
// closed, so a test can choose the buffer size in Open or replace the nodelist first.
class NodeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("NODELIST.123", SampleNodelist());
    CompileIndex(dir_, {{"NODELIST.123", 0}});
  }
  // The index is one per process, so a test that left it open would hand its files and answers to
  // the next one. The call also runs while dir_ still exists, and does no harm when the index was
  // not opened.
  void TearDown() override { CloseIndex(); }
  uint16_t Open(bool small_memory = false) {
    IndexOptions options;
    options.directory = dir_.Path();
    options.small_memory = small_memory;
    return OpenIndex(options);
  }

  testing::ScratchDir dir_;
};

TEST_F(NodeIndexTest, FindNodeAnswersLineRegionAndHub) {
  ASSERT_EQ(Open(), 0);
  struct Case {
    FidoAddress address;
    const char* line_start;  // nullptr: not listed
    uint16_t region;
    uint16_t hub;
  } cases[] = {
      {A(2, 5020, 101), ",101,Under_Hub,", 50, 100},
      {A(2, 5020, 1), ",1,Before_Hub,", 50, 0},
      {A(2, 5020, 100), "Hub,100,", 50, 100},  // a hub's own lookup
      {A(2, 5020, 102), "Pvt,102,", 50, 100},
      {A(2, 5020, 104), "Down,104,", 50, 100},
      {A(2, 5020, 201), ",201,Under_Two,", 50, 200},
      {A(2, 5020, 0), "Host,5020,", 50, 0},
      {A(2, 5030, 7), ",7,Seven,", 50, 0},
      {A(2, 5030, 8), ",8,Long_Line,", 50, 0},   // longer than 255: one line
      {A(2, 5030, 9), ",9,After_Long,", 50, 0},  // found past the long line
      {A(2, 5030, 12), nullptr, 0, 0},           // the long line's middle is no line
      {A(2, 5020, 7), nullptr, 0, 0},            // listed under the next Host line only
      {A(2, 20, 1), ",1,Twenty_One,", 2, 0},     // net right under its Zone line
      {A(2, 2, 0), "Zone,2,", 2, 0},
      {A(2, 2, 1), ",1,Zone_Node,", 2, 0},
      {A(2, 50, 0), "Region,50,", 50, 0},
      {A(2, 50, 5), ",5,Region_Node,", 50, 0},
      {A(3, 30, 1), ",1,Thirty_One,", 3, 0},
      {A(3, 30, 2), nullptr, 0, 0},
      {A(2, 5020, 101, 1), nullptr, 0, 0},  // points are never found
      {A(0, 5020, 101), nullptr, 0, 0},
      {A(2, 0, 1), nullptr, 0, 0},
      {A(9, 9, 0), nullptr, 0, 0},  // ZONE in capitals is no boss line
      {A(4, 30, 1), nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    NodeRecord r = FindNode(c.address);
    std::string where = FormatAddress(c.address);
    // For an address that is not listed only the empty line is checked. The zeros given for region
    // and hub in those rows are fillers and are not compared.
    if (c.line_start == nullptr) {
      EXPECT_EQ(r.line, "") << where;
      continue;
    }
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the line starts with line_start.
    EXPECT_EQ(r.line.rfind(c.line_start, 0), 0u) << where << ": " << r.line;
    EXPECT_EQ(r.line.find('\r'), std::string::npos) << where;
    EXPECT_EQ(r.region, c.region) << where;
    EXPECT_EQ(r.hub, c.hub) << where;
  }
  // The table compares only the start of this line; here the whole text is compared, to show that
  // the cut falls exactly after character 255.
  EXPECT_EQ(FindNode(A(2, 5030, 8)).line, LongNodeLine().substr(0, 255));  // kept to 255
}

TEST_F(NodeIndexTest, RepeatedLookupIsServedFromTheCache) {
  ASSERT_EQ(Open(/*small_memory=*/true), 0);  // tiny buffers: every lookup reads the files
  int reads = 0;
  platform::FaultHooks hooks;
  // A read hook that returns 0 lets the read go ahead, so this one only counts. A non-zero result
  // makes the read fail, as in FailingFilesGiveTheirCodes.
  hooks.read = [&](platform::FileHandle, size_t) {
    ++reads;
    return uint16_t(0);
  };
  platform::SetFaultHooks(&hooks);
  NodeRecord first = FindNode(A(2, 5020, 201));
  int after_first = reads;
  NodeRecord again = FindNode(A(2, 5020, 201));
  int after_again = reads;
  FindNode(A(2, 5030, 7));
  NodeRecord third = FindNode(A(2, 5020, 201));
  // The hook refers to the local reads, so it is taken out before the test ends. No ASSERT stands
  // between setting and clearing it, since an early return would leave it installed.
  platform::SetFaultHooks(nullptr);
  EXPECT_GT(after_first, 0);
  EXPECT_EQ(after_again, after_first);
  // This count is taken after two more lookups, so it shows that a new address went to the files,
  // while the equal counts above show that the repeated one did not.
  EXPECT_GT(reads, after_again);
  EXPECT_EQ(again.line, first.line);
  EXPECT_EQ(again.hub, 200);
  EXPECT_EQ(third.line, first.line);
}

// Every answer, found or not, is remembered for the run: a second round
// over many addresses reads nothing and answers the same.
TEST_F(NodeIndexTest, AnswersOfManyNodesAreRemembered) {
  ASSERT_EQ(Open(/*small_memory=*/true), 0);
  std::vector<FidoAddress> asked;
  // Six nets with nodes 0, 3, ... 210 make 6 x 71 = 426 addresses, a mix of listed and unlisted
  // ones.
  for (uint16_t net : {2, 20, 50, 5020, 5030, 5040})
    for (uint16_t node = 0; node <= 210; node += 3) asked.push_back(A(2, net, node));
  std::vector<NodeRecord> first;
  for (const FidoAddress& a : asked) first.push_back(FindNode(a));
  int reads = 0;
  platform::FaultHooks hooks;
  hooks.read = [&](platform::FileHandle, size_t) {
    ++reads;
    return uint16_t(0);
  };
  platform::SetFaultHooks(&hooks);
  // Going backwards, only the first lookup repeats the latest address, so a cache of a single
  // answer would fail the read count. The test i-- > 0 compares before it decrements, so the body
  // sees 425 down to 0 and the unsigned index ends the loop correctly.
  for (size_t i = asked.size(); i-- > 0;) {
    NodeRecord again = FindNode(asked[i]);
    EXPECT_EQ(again.line, first[i].line) << FormatAddress(asked[i]);
    EXPECT_EQ(again.region, first[i].region) << FormatAddress(asked[i]);
    EXPECT_EQ(again.hub, first[i].hub) << FormatAddress(asked[i]);
  }
  platform::SetFaultHooks(nullptr);
  EXPECT_EQ(reads, 0);
  const auto found = std::count_if(first.begin(), first.end(),
                                   [](const NodeRecord& r) { return !r.line.empty(); });
  // At least six are listed, as the table of the first test shows: 2:2/0, 2:50/0, 2:5020/0,
  // 2:5020/102, 2:5020/201 and 2:5030/9. Both bounds together make sure that found and not found
  // answers were both repeated.
  EXPECT_GT(found, 5);
  EXPECT_LT(found, static_cast<long>(first.size()));
}

// Twelve nets of 99 nodes, hubs every 25 nodes, with comments, empty lines
// and a line longer than a line is kept.
std::string LargeNodelist() {
  std::string text = ";A large nodelist\r\nZone,2,Zone_Two,Somewhere,Zc,-Unpublished-,300,CM\r\n";
  for (int net = 5001; net <= 5012; ++net) {
    text += "Host," + std::to_string(net) + ",Net,City,Host,7-095-000-0000,33600,CM\r\n";
    for (int node = 1; node <= 99; ++node) {
      // The remainder is 1 for nodes 1, 26, 51 and 76, which become the Hub lines. Node 50 is thus
      // under hub 26 and node 77 under hub 76.
      text += (node % 25 == 1 ? "Hub," : ",") + std::to_string(node) + ",Node_" +
              std::to_string(net) + "_" + std::to_string(node) + ",City,Sysop,1-2-3,300,CM";
      if (node == 50) text += "," + std::string(300, 'X');
      // A comment and an empty line follow node 60. A lookup has to pass over both and still count
      // nodes 61 to 75 under hub 51.
      text += node == 60 ? "\r\n;between\r\n\r\n" : "\r\n";
    }
  }
  return text;
}

// A nodelist held whole answers as its reader does, and after the first
// lookup no lookup reads anything; in either way every answer of the run is
// remembered, more than a thousand of them.
TEST_F(NodeIndexTest, WholeNodelistAnswersAsItsReaderDoes) {
  // SetUp has compiled the sample already, so the new text needs a new index; with the old one
  // OpenIndex would find another size and answer 401.
  dir_.Write("NODELIST.123", LargeNodelist());
  CompileIndex(dir_, {{"NODELIST.123", 0}});
  std::vector<FidoAddress> asked;
  // Nets 5000 and 5013 lie just outside the list, and nodes 100 to 120 are in no net. The seven
  // even nets take every node, 7 x 121 = 847, and the seven odd ones every third, 7 x 41 = 287,
  // together 1134, above the 1024 asserted below.
  for (uint16_t net = 5000; net <= 5013; ++net) {
    for (uint16_t node = 0; node <= 120; node += net % 2 == 0 ? 1 : 3) {
      asked.push_back(A(2, net, node));
    }
  }
  ASSERT_GT(asked.size(), 1024u);
  int reads = 0;
  platform::FaultHooks hooks;
  hooks.read = [&](platform::FileHandle, size_t) {
    ++reads;
    return uint16_t(0);
  };
  std::vector<NodeRecord> by_reader;
  // The small buffers must come first: their first pass fills by_reader, and the three passes
  // after it compare against it by the same index i.
  for (bool small_memory : {true, false}) {
    SCOPED_TRACE(small_memory);
    // The memory setting is given to OpenIndex, so changing it takes a close and a new open. In
    // the first round nothing is open and the call does nothing.
    CloseIndex();
    ASSERT_EQ(Open(small_memory), 0);
    (void)FindNode(A(2, 5001, 1));
    for (int pass = 0; pass < 2; ++pass) {
      reads = 0;
      // Reads are counted only in passes that must make none. With small buffers the first pass
      // has to read the files; with large ones the single lookup above has already brought the
      // nodelist into memory.
      if (pass == 1 || !small_memory) platform::SetFaultHooks(&hooks);
      for (size_t i = 0; i < asked.size(); ++i) {
        const NodeRecord r = FindNode(asked[i]);
        if (small_memory && pass == 0) {
          by_reader.push_back(r);
          continue;
        }
        EXPECT_EQ(r.line, by_reader[i].line) << FormatAddress(asked[i]);
        EXPECT_EQ(r.region, by_reader[i].region) << FormatAddress(asked[i]);
        EXPECT_EQ(r.hub, by_reader[i].hub) << FormatAddress(asked[i]);
      }
      platform::SetFaultHooks(nullptr);
      if (pass == 1 || !small_memory) {
        EXPECT_EQ(reads, 0) << pass;
      }
    }
  }
  EXPECT_EQ(by_reader[asked.size() - 1].line, "");  // net 5013 is not listed
  const NodeRecord hub = FindNode(A(2, 5012, 77));
  EXPECT_EQ(hub.hub, 76);
  EXPECT_EQ(hub.line.substr(0, 4), ",77,");
  EXPECT_EQ(FindNode(A(2, 5001, 50)).line.size(), size_t{kMaxNodelistLine});
}

TEST_F(NodeIndexTest, RegionsHubsAndMasks) {
  ASSERT_EQ(Open(), 0);
  FidoAddress region50 = A(2, 50, MaskBoss);
  // InRegion takes only zone and net from the mask. 2:5020/101 matches because FindNode gives
  // region 50 for it, while 2:20/1 has region 2, its zone.
  EXPECT_TRUE(InRegion(region50, A(2, 5020, 101)));
  EXPECT_TRUE(InRegion(region50, A(2, 5030, 7)));
  EXPECT_TRUE(InRegion(region50, A(2, 50, 5)));  // the region's own net
  EXPECT_FALSE(InRegion(region50, A(2, 20, 1)));
  EXPECT_FALSE(InRegion(region50, A(3, 30, 1)));
  EXPECT_TRUE(InRegion(A(2, 2, MaskBoss), A(2, 2, 1)));
  EXPECT_FALSE(InRegion(A(2, 51, MaskBoss), A(2, 5020, 1)));

  FidoAddress hub100 = A(2, 5020, 100, MaskBoss);
  // A hub counts as under itself, in line with FindNode, which gives 100 as the hub of 2:5020/100.
  EXPECT_TRUE(UnderHub(hub100, A(2, 5020, 100)));
  EXPECT_TRUE(UnderHub(hub100, A(2, 5020, 101)));
  EXPECT_TRUE(UnderHub(hub100, A(2, 5020, 103)));
  EXPECT_FALSE(UnderHub(hub100, A(2, 5020, 201)));  // under the next hub
  // Node 1 stands above the first Hub line, so its hub is 0 and it belongs to none.
  EXPECT_FALSE(UnderHub(hub100, A(2, 5020, 1)));
  EXPECT_FALSE(UnderHub(hub100, A(2, 5030, 7)));
  EXPECT_FALSE(UnderHub(A(2, 5020, 1, MaskBoss), A(2, 5020, 101)));  // not a hub

  // A point left out of a mask is 0, not a wildcard, hence the second row does not match. The boss
  // rows ignore the point of the address: 2:5020/101.3 is in region 50 because its node is,
  // although FindNode itself finds no points.
  struct Case {
    FidoAddress mask;
    FidoAddress address;
    bool match;
  } cases[] = {
      {A(2, 5020, MaskAny), A(2, 5020, 1), true},
      {A(2, 5020, MaskAny), A(2, 5020, 1, 1), false},
      {A(2, 5020, MaskAny, MaskAny), A(2, 5020, 1, 1), true},
      {A(2, MaskAny, MaskAny, MaskAny), A(2, 5030, 7, 3), true},
      {A(2, 50, MaskBoss), A(2, 5020, 101, 3), true},
      {A(2, 50, MaskBoss), A(2, 20, 1), false},
      {A(2, 5020, 100, MaskBoss), A(2, 5020, 101, 2), true},
      {A(2, 5020, 100, MaskBoss), A(2, 5020, 201), false},
      {A(MaskAny, MaskAny, MaskBoss), A(2, 5020, 1), false},  // "#" alone
      {A(2, 5020, 1), A(2, 5020, 1), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchMask(c.mask, c.address), c.match)
        << FormatTarget(c.mask) << " " << FormatAddress(c.address);
}

// The compiler records where boss lines start and the lookups read on from
// there: both must cut the text into the same lines, whatever ends them.
TEST(NodelistLines, ReaderCutsLinesWhereTheCompilerDoes) {
  // The text ends its lines in every way the reader must know: CR LF, a lone LF, a lone CR, a tab
  // and the final 0x1A. The comment and the empty line must yield no line at all.
  const std::string text = "Zone,2,Zone,City,Sysop,1-2-3,300\r\n,1,Lf_Ended\n,2,Cr_Ended\r" +
                           LongNodeLine() + "\r\n;comment\r\n\r\nHost,20,Net\tHub,5,After_Tab\r\n" +
                           ",6,Last_Without_End\x1a";
  testing::ScratchDir dir;
  dir.Write("NODELIST.123", text);
  std::vector<BossLine> boss;
  ScanState state;
  // The whole text is scanned as one piece from offset 0, so the recorded positions are offsets in
  // the file and can be handed to ReadNodelistLine unchanged.
  const PieceResult scanned =
      ScanPiece(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, true, &state, &boss);
  ASSERT_EQ(boss.size(), 3u);  // Zone, Host and the Hub behind the tab

  std::unique_ptr<BufferedFile> file = BufferedFile::Make(64);
  ASSERT_TRUE(file->Open(dir / "NODELIST.123", platform::kAccessRead));
  std::string line;
  for (const BossLine& b : boss) {
    // ReadNodelistLine moves the position it is given on to the next line, so it works on a copy
    // and the recorded one stays for the comparison below.
    int64_t position = b.position;
    ASSERT_TRUE(ReadNodelistLine(file.get(), &position, &line));
    // The end is sought independently of the reader, at the first line-ending character. No length
    // limit is applied, because the three boss lines are all short.
    const size_t end = text.find_first_of(std::string("\r\n\t\x1a", 4), b.position);
    EXPECT_EQ(line, text.substr(b.position, end - b.position));
  }
  std::vector<std::string> lines;
  // The reader moves position itself, so the loop has no step of its own; it stops when no further
  // line is found.
  for (int64_t position = 0; ReadNodelistLine(file.get(), &position, &line);) {
    lines.push_back(line);
  }
  // The compiler's count includes the Zone, Host and Hub lines as well as plain nodes: three boss
  // lines and nodes 1, 2, the long one and 6 make 7.
  EXPECT_EQ(lines.size(), scanned.nodes);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], LongNodeLine().substr(0, kMaxNodelistLine));
  EXPECT_EQ(lines[4], "Host,20,Net");
  EXPECT_EQ(lines[5], "Hub,5,After_Tab");
  EXPECT_EQ(lines[6], ",6,Last_Without_End");
}

TEST(NodeIndexOverrides, LookupsSeeTheNetAndRegionOfTheOverrideLists) {
  testing::ScratchDir dir;
  dir.Write("NODELIST.123", SampleNodelist());
  dir.Write("NETLIST.TXT",
            "Host,5020,Moscow_New,City,Host,7-5020-0,9600\r\nHub,300,New_Hub,City,S,1,9600\r\n"
            ",301,New_Node,City,S,1,9600\r\n");
  dir.Write("REGLIST.TXT",
            "Region,50,Region_Fifty,City,RC,7-50-0,9600\r\n,5,New_Region_Node,City,S,1,9600\r\n"
            "Host,5030,Other_New,City,S,1,9600\r\n,8,Eight,City,S,1,9600\r\n");
  // The kinds are 0 for a nodelist, 1 for a list that replaces whole nets and 2 for one that
  // replaces whole regions.
  CompileIndex(dir, {{"NODELIST.123", 0}, {"NETLIST.TXT", 1}, {"REGLIST.TXT", 2}});
  IndexOptions options;
  options.directory = dir.Path();
  ASSERT_EQ(OpenIndex(options), 0);
  EXPECT_EQ(NodelistNames(),
            (std::vector<std::string>{"NODELIST.123", "NETLIST.TXT", "REGLIST.TXT"}));
  // The region list replaced region 50 with all its nets, 5020 included.
  EXPECT_EQ(FindNode(A(2, 5020, 301)).line, "");
  EXPECT_EQ(FindNode(A(2, 5020, 101)).line, "");
  EXPECT_EQ(FindNode(A(2, 50, 5)).line.rfind(",5,New_Region_Node,", 0), 0u);
  NodeRecord eight = FindNode(A(2, 5030, 8));
  EXPECT_EQ(eight.line.rfind(",8,Eight,", 0), 0u);
  // The Host line of net 5030 follows the Region line in REGLIST.TXT, so the net keeps region 50.
  // Node 7 was only in the nodelist's copy of the net and is gone with it.
  EXPECT_EQ(eight.region, 50);
  EXPECT_EQ(FindNode(A(2, 5030, 7)).line, "");
  EXPECT_EQ(FindNode(A(2, 20, 1)).line.rfind(",1,Twenty_One,", 0), 0u);
  EXPECT_EQ(CloseIndex(), 0);

  // The index was closed just above because an open one holds NODEX.KVN against writing, and it
  // could not be compiled anew.
  CompileIndex(dir, {{"NODELIST.123", 0}, {"NETLIST.TXT", 1}});
  ASSERT_EQ(OpenIndex(options), 0);
  NodeRecord node = FindNode(A(2, 5020, 301));
  // The same address gave an empty line under the previous index, so an answer remembered across
  // CloseIndex would fail here.
  EXPECT_EQ(node.line.rfind(",301,New_Node,", 0), 0u);
  EXPECT_EQ(node.hub, 300);
  // NETLIST.TXT has no Region line; the region comes from the place net 5020 holds in the
  // nodelist.
  EXPECT_EQ(node.region, 50);
  EXPECT_EQ(FindNode(A(2, 5020, 0)).line.rfind("Host,5020,Moscow_New,", 0), 0u);
  // A replaced net is not merged with the old one: node 101, listed only in the nodelist, is no
  // longer found, while net 5030 below is untouched.
  EXPECT_EQ(FindNode(A(2, 5020, 101)).line, "");
  EXPECT_EQ(FindNode(A(2, 5030, 7)).line.rfind(",7,Seven,", 0), 0u);
  EXPECT_TRUE(UnderHub(A(2, 5020, 300, MaskBoss), A(2, 5020, 301)));
  EXPECT_EQ(CloseIndex(), 0);
}

TEST(NodeIndexNames, LongNameFormIsRead) {
  testing::ScratchDir dir;
  dir.Write("nodelist-of-zone-2.123", SampleNodelist());
  dir.Write("NODELIST.124", "Zone,4,Z,Z,Z,Z,300\r\nHost,40,N,N,N,N,300\r\n,1,Forty_One,X\r\n");
  CompileIndex(dir, {{"nodelist-of-zone-2.123", 0}, {"NODELIST.124", 0}}, kLongNames);
  std::string list = dir.Read("nodef.kvn");
  // Two header bytes and two entries of 266 bytes make 534. Short names take 23 bytes an entry,
  // and the second header byte tells the forms apart: 0 for long names, 1 for short ones.
  ASSERT_EQ(list.size(), 2u + 2 * 266);
  EXPECT_EQ(list[1], 0);
  IndexOptions options;
  options.directory = dir.Path();
  ASSERT_EQ(OpenIndex(options), 0);
  EXPECT_EQ(NodelistNames(), (std::vector<std::string>{"nodelist-of-zone-2.123", "NODELIST.124"}));
  EXPECT_EQ(FindNode(A(2, 5020, 101)).line.rfind(",101,Under_Hub,", 0), 0u);
  // Both files are ordinary nodelists, so this answer also shows that a boss record leads to the
  // right file of the two.
  EXPECT_EQ(FindNode(A(4, 40, 1)).line, ",1,Forty_One,X");
  EXPECT_EQ(CloseIndex(), 0);
}

TEST(NodeIndexClosed, LookupsAnswerNothingWithoutAnIndex) {
  // This holds only if every test run before in the process has closed its index.
  ASSERT_FALSE(IndexIsOpen());
  EXPECT_EQ(FindNode(A(2, 5020, 1)).line, "");
  EXPECT_FALSE(InRegion(A(2, 50, MaskBoss), A(2, 5020, 1)));
  EXPECT_FALSE(UnderHub(A(2, 5020, 100, MaskBoss), A(2, 5020, 100)));
  EXPECT_FALSE(MatchMask(A(2, 50, MaskBoss), A(2, 5020, 1)));
  // A mask without MaskBoss is compared number by number and needs no index, so it matches even
  // now; the region mask above needs a lookup and does not.
  EXPECT_TRUE(MatchMask(A(2, MaskAny, MaskAny), A(2, 5020, 1)));
  EXPECT_EQ(CloseIndex(), 0);
}

TEST(FormatTarget, ComponentsAndOutcomeTargets) {
  // A point of 0 is left out of the text, while any other value, MaskBoss included, is printed
  // after the dot.
  EXPECT_EQ(FormatTarget(A(2, MaskAny, MaskAny, 0)), "2:*/*");
  EXPECT_EQ(FormatTarget(A(1, 200, 5, MaskBoss)), "1:200/5.#");
  EXPECT_EQ(FormatTarget(A(1, 200, 5, 7)), "1:200/5.7");
  EXPECT_EQ(FormatTarget(A(MaskBoss, MaskBoss, MaskBoss, MaskBoss)), "NUL");
  EXPECT_EQ(FormatTarget(A(0, 0, 0, 0)), "UNKNOWN");
  // A number near the top of the 16-bit range is still printed in decimal; only MaskAny and
  // MaskBoss have signs of their own.
  EXPECT_EQ(FormatMaskComponent(65533), "65533");
}

// Each broken invariant, made by damaging a freshly compiled index.
TEST(OpenIndexCodes, EveryBrokenInvariantHasItsCode) {
  struct Case {
    const char* what;
    std::function<void(testing::ScratchDir&)> damage;
    int32_t max_age;
    uint16_t code;
  } cases[] = {
      {"intact", [](testing::ScratchDir&) {}, 0, 0},
      {"no NODEF", [](testing::ScratchDir& d) { std::filesystem::remove(d / "nodef.kvn"); }, 0,
       410},
      {"NODEF of 1 byte", [](testing::ScratchDir& d) { d.Write("nodef.kvn", "\x10"); }, 0, 420},
      {"too old", [](testing::ScratchDir& d) { d.Stamp("nodef.kvn", 2001, 1, 1); }, 86400, 411},
      {"old but no limit", [](testing::ScratchDir& d) { d.Stamp("nodef.kvn", 2001, 1, 1); }, 0, 0},
      {"format byte",
       [](testing::ScratchDir& d) {
         std::string s = d.Read("nodef.kvn");
         // A good file starts with byte 0x10, that is 16, so 15 is refused as a bad header before
         // any entry is looked at.
         s[0] = 15;
         d.Write("nodef.kvn", s);
       },
       0, 420},
      {"name form",
       [](testing::ScratchDir& d) {
         std::string s = d.Read("nodef.kvn");
         s[1] = 2;
         d.Write("nodef.kvn", s);
       },
       0, 420},
      {"partial entry",
       [](testing::ScratchDir& d) { d.Write("nodef.kvn", d.Read("nodef.kvn") + "x"); }, 0, 430},
      {"nodelist one byte longer",
       [](testing::ScratchDir& d) { d.Write("NODELIST.123", d.Read("NODELIST.123") + "\n"); }, 0,
       401},
      {"nodelist missing",
       [](testing::ScratchDir& d) { std::filesystem::remove(d / "NODELIST.123"); }, 0, 401},
      {"no entries",
       [](testing::ScratchDir& d) { d.Write("nodef.kvn", std::string("\x10\x01", 2)); }, 0, 404},
      {"no NODEX", [](testing::ScratchDir& d) { std::filesystem::remove(d / "nodex.kvn"); }, 0,
       431},
      {"empty NODEX", [](testing::ScratchDir& d) { d.Write("nodex.kvn", ""); }, 0, 432},
      {"NODEX of 13 bytes",
       [](testing::ScratchDir& d) { d.Write("nodex.kvn", std::string(13, '\0')); }, 0, 432},
      {"no terminator",
       [](testing::ScratchDir& d) {
         // Cutting exactly one 12-byte record keeps the size a whole number of records, so the
         // size check passes and the lack of a terminator is what is found. In the last case a
         // terminator alone, 12 zero bytes, is a valid index without nodes.
         std::string s = d.Read("nodex.kvn");
         d.Write("nodex.kvn", s.substr(0, s.size() - 12));
       },
       0, 433},
      {"empty index", [](testing::ScratchDir& d) { d.Write("nodex.kvn", std::string(12, '\0')); },
       0, 0},
  };
  for (const Case& c : cases) {
    // The damage is done after compiling and in a new directory, so one case cannot affect the
    // next.
    testing::ScratchDir dir;
    dir.Write("NODELIST.123", SampleNodelist());
    CompileIndex(dir, {{"NODELIST.123", 0}});
    c.damage(dir);
    IndexOptions options;
    options.directory = dir.Path().substr(0, dir.Path().size() - 1);  // "/" is added
    options.max_age_seconds = c.max_age;
    EXPECT_EQ(OpenIndex(options), c.code) << c.what;
    EXPECT_EQ(IndexIsOpen(), c.code == 0) << c.what;
    // Closing must give 0 after a failed OpenIndex too. After the cases that succeed it is needed,
    // or the index would stay open into the next one.
    EXPECT_EQ(CloseIndex(), 0) << c.what;
  }
}

TEST(OpenIndexCodes, FailingFilesGiveTheirCodes) {
  testing::ScratchDir dir;
  dir.Write("NODELIST.123", SampleNodelist());
  CompileIndex(dir, {{"NODELIST.123", 0}});
  IndexOptions options;
  options.directory = dir.Path();

  platform::FaultHooks hooks;
  // Only the nodelist fails to open, so NODEF.KVN is still read and the file's stamp and size
  // still agree. That separates 402 from the 401 given when the nodelist is gone.
  hooks.open = [](const std::string& path, uint8_t) {
    return uint16_t(path.find("NODELIST.123") != std::string::npos ? 12 : 0);
  };
  platform::SetFaultHooks(&hooks);
  EXPECT_EQ(OpenIndex(options), 402);
  platform::SetFaultHooks(nullptr);

  platform::FaultHooks reads;
  // Every read fails, and the first one OpenIndex needs is that of NODEF.KVN, hence 403.
  reads.read = [](platform::FileHandle, size_t) { return uint16_t(30); };
  platform::SetFaultHooks(&reads);
  EXPECT_EQ(OpenIndex(options), 403);
  platform::SetFaultHooks(nullptr);
  EXPECT_FALSE(IndexIsOpen());
}

TEST(OpenIndexCodes, OnlyTheFirst255EntriesAreUsed) {
  testing::ScratchDir dir;
  dir.Write("NODELIST.123", SampleNodelist());
  CompileIndex(dir, {{"NODELIST.123", 0}});
  std::string list = dir.Read("nodef.kvn");
  // The entry starts behind the two header bytes and is 23 bytes long, the size for short names.
  std::string entry = list.substr(2, 23);
  std::string skipped = entry;
  skipped[0] = 2;  // a kind readers do not know
  std::string many = list.substr(0, 2) + skipped;
  // The altered entry and 299 good ones make 300, a file of whole entries. Of the first 255 the
  // altered one is skipped, which leaves the 254 names expected below.
  for (int i = 1; i < 300; ++i) many += entry;
  dir.Write("nodef.kvn", many);
  IndexOptions options;
  options.directory = dir.Path();
  ASSERT_EQ(OpenIndex(options), 0);
  EXPECT_EQ(NodelistNames().size(), 254u);
  // The records name file 0, which is the skipped entry now.
  EXPECT_EQ(FindNode(A(2, 5020, 1)).line, "");
  EXPECT_EQ(CloseIndex(), 0);
}

TEST(OpenIndexMessage, TextsOfTheRouter) {
  EXPECT_EQ(OpenIndexMessage(401), "Nodelist index is out of date");
  EXPECT_EQ(OpenIndexMessage(420), "Nodelist index is incorrect");
  EXPECT_EQ(OpenIndexMessage(411), "Nodelist is too old");
  // A code without a text of its own gets the general message with the number at its end.
  EXPECT_EQ(OpenIndexMessage(433), "Nodelist opening error 433");
}

}  // namespace
}  // namespace kv
