// Scanning of nodelist text for the compiler, one read piece at a time.
// A line ends at any byte below 32 (CR, LF, ^Z), so empty lines vanish.
// Ordinary node lines (first character ",") are only counted; boss lines
// (exact "Zone", "Regi", "Host", "Hub,") are reported with their number
// and position; everything else (Pvt, Hold, Down, comments) is skipped.
// A line cut by the end of a piece is left unconsumed so that the next
// piece reads it whole.
#ifndef KV_NODELIST_NODELIST_SCAN_H_
#define KV_NODELIST_NODELIST_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

enum class BossLineType { kZone, kRegion, kHost, kHub };

struct BossLine {
  BossLineType type;
  uint16_t number;    // second field; 0 when it is not a number
  uint32_t position;  // offset of the line's first byte in the file
};

struct ScanState {
  bool skipping = false;  // inside a line longer than a whole piece
};

struct PieceResult {
  size_t consumed = 0;  // bytes up to and including the last line end seen
  uint32_t nodes = 0;   // node and boss lines completed in this piece
};

// Scans data[0, length), which starts at file offset piece_offset. With
// final set the piece ends the file and its last line counts even without
// a line end. Boss lines are appended to *boss.
PieceResult ScanPiece(const uint8_t* data, size_t length, uint32_t piece_offset, bool final,
                      ScanState* state, std::vector<BossLine>* boss);

// The number of a boss line: digits from field_start up to the next comma
// within the line, read as a 16-bit number; anything else gives 0.
uint16_t BossNumber(const uint8_t* line, size_t length, size_t field_start);

}  // namespace kv

#endif  // KV_NODELIST_NODELIST_SCAN_H_
