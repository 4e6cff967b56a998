// Tests of the piece-wise nodelist scan: classification, counting, and
// lines cut by the end of a piece.
#include "nodelist/nodelist_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

struct Scanned {
  std::vector<BossLine> boss;
  uint32_t nodes = 0;
};

// Scans text the way the compiler reads a file: pieces of piece_size bytes,
// each starting at the first byte the previous one did not consume.
Scanned ScanInPieces(const std::string& text, size_t piece_size) {
  Scanned out;
  ScanState state;
  size_t offset = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  while (offset < text.size()) {
    size_t length = std::min(piece_size, text.size() - offset);
    bool final = offset + length == text.size();
    PieceResult r = ScanPiece(data + offset, length, uint32_t(offset), final, &state, &out.boss);
    out.nodes += r.nodes;
    if (final) break;
    offset += r.consumed;
  }
  return out;
}

TEST(NodelistScan, ClassifiesBossLinesByExactKeyword) {
  std::string text =
      ";A comment\r\n"
      "Zone,2,Europe,Somewhere,Zone_Coordinator,-Unpublished-,300,CM\r\n"
      "Region,50,Russia,Moscow,Sysop,7-095-000,9600\r\n"
      "Host,5020,Moscow,Moscow,Sysop,7-095-000,9600\r\n"
      ",1,Node1,Moscow,Sysop,7-095-001,9600\r\n"
      "Hub,100,Hub,Moscow,Sysop,7-095-100,9600\r\n"
      "Pvt,101,Private,Moscow,Sysop,-Unpublished-,9600\r\n"
      "Hold,102,Held,Moscow,Sysop,7-095-102,9600\r\n"
      "Down,103,Down,Moscow,Sysop,7-095-103,9600\r\n"
      "ZONE,3,Capitals,X,Y,Z,300\r\n"
      "Hub,x5,Bad,X,Y,Z,300\r\n"
      "Host,77\r\n"
      "\x1a";
  Scanned s = ScanInPieces(text, text.size());
  ASSERT_EQ(s.boss.size(), 6u);
  EXPECT_EQ(s.boss[0].type, BossLineType::kZone);
  EXPECT_EQ(s.boss[0].number, 2);
  EXPECT_EQ(s.boss[0].position, 12u);
  EXPECT_EQ(s.boss[1].type, BossLineType::kRegion);
  EXPECT_EQ(s.boss[1].number, 50);
  EXPECT_EQ(s.boss[2].type, BossLineType::kHost);
  EXPECT_EQ(s.boss[2].number, 5020);
  EXPECT_EQ(s.boss[3].type, BossLineType::kHub);
  EXPECT_EQ(s.boss[3].number, 100);
  EXPECT_EQ(text.substr(s.boss[3].position, 8), "Hub,100,");
  EXPECT_EQ(s.boss[4].number, 0);  // not a number
  EXPECT_EQ(s.boss[5].number, 0);  // no comma after the number
  // Four boss lines with numbers, two without, one node line.
  EXPECT_EQ(s.nodes, 7u);
}

TEST(NodelistScan, LinesCutByPieceEndsAreReadOnceAtTheirPosition) {
  std::string text;
  for (int net = 1; net <= 20; ++net) {
    text += "Host," + std::to_string(net) + ",Net,City,Sysop,1-2-3,9600\r\n";
    for (int node = 1; node <= 5; ++node)
      text += "," + std::to_string(node) + ",Node,City,Sysop,1-2-3,9600,CM\r\n";
    text += "Pvt,9,Private,City,Sysop,-Unpublished-,9600\r\n";
  }
  text += "Hub,500,Last,City,Sysop,1-2-3,9600";  // no line end at the very end
  Scanned whole = ScanInPieces(text, text.size());
  ASSERT_EQ(whole.boss.size(), 21u);
  EXPECT_EQ(whole.nodes, 20u * 6 + 1);
  for (size_t piece = 60; piece < 400; piece += 7) {
    Scanned cut = ScanInPieces(text, piece);
    ASSERT_EQ(cut.boss.size(), whole.boss.size()) << "piece " << piece;
    for (size_t i = 0; i < cut.boss.size(); ++i) {
      EXPECT_EQ(cut.boss[i].position, whole.boss[i].position) << "piece " << piece;
      EXPECT_EQ(cut.boss[i].number, whole.boss[i].number) << "piece " << piece;
    }
    EXPECT_EQ(cut.nodes, whole.nodes) << "piece " << piece;
  }
}

TEST(NodelistScan, LineLongerThanAPieceDoesNotStallTheScan) {
  std::string text = "Host,7," + std::string(100, 'x') + "\r\n,1,Node\r\nHub,8,H\r\n";
  Scanned s = ScanInPieces(text, 40);
  ASSERT_EQ(s.boss.size(), 2u);
  EXPECT_EQ(s.boss[0].number, 7);
  EXPECT_EQ(s.boss[1].number, 8);
  EXPECT_EQ(text.substr(s.boss[1].position, 6), "Hub,8,");
  EXPECT_EQ(s.nodes, 3u);
}

}  // namespace
}  // namespace kv
