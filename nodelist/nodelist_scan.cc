// Piece-wise scan of nodelist text: counts node lines, reports boss lines.
#include "nodelist/nodelist_scan.h"

#include <cstring>

#include "nodelist/line_end.h"

namespace kv {
namespace {

// Classifies one complete line; returns true for a boss line.
bool ClassifyLine(const uint8_t* line, size_t length, uint32_t position, BossLine* out) {
  if (length < 4) return false;
  size_t field;
  if (std::memcmp(line, "Zone", 4) == 0) {
    out->type = BossLineType::kZone;
    field = 5;
  } else if (std::memcmp(line, "Regi", 4) == 0) {
    out->type = BossLineType::kRegion;
    field = 7;
  } else if (std::memcmp(line, "Host", 4) == 0) {
    out->type = BossLineType::kHost;
    field = 5;
  } else if (std::memcmp(line, "Hub,", 4) == 0) {
    out->type = BossLineType::kHub;
    field = 4;
  } else {
    return false;
  }
  out->number = BossNumber(line, length, field);
  out->position = position;
  return true;
}

}  // namespace

uint16_t BossNumber(const uint8_t* line, size_t length, size_t field_start) {
  size_t i = field_start;
  uint32_t value = 0;
  bool digits = false;
  for (; i < length && line[i] != ','; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    value = value * 10 + (line[i] - '0');
    if (value > 65535) return 0;
    digits = true;
  }
  if (i >= length || !digits) return 0;
  return uint16_t(value);
}

PieceResult ScanPiece(const uint8_t* data, size_t length, uint32_t piece_offset, bool final,
                      ScanState* state, std::vector<BossLine>* boss) {
  PieceResult result;
  size_t pos = 0;
  if (state->skipping) {
    pos = FindNodelistLineEnd(data, 0, length);
    if (pos == length && !final) {
      result.consumed = length;
      return result;
    }
    state->skipping = false;
    result.consumed = pos;
  }
  while (pos < length) {
    if (IsNodelistLineEnd(data[pos])) {
      result.consumed = ++pos;
      continue;
    }
    size_t end = FindNodelistLineEnd(data, pos, length);
    if (end == length && !final) {
      // The line goes on in the next piece. A line longer than a whole
      // piece can never be read whole: take what it shows here and skip
      // its rest, instead of reading the same piece forever.
      if (pos > 0) break;
      state->skipping = true;
      result.consumed = length;
    } else {
      result.consumed = end;
    }
    uint8_t first = data[pos];
    if (first == ',') {
      ++result.nodes;
    } else if (first != ';') {
      BossLine line;
      if (ClassifyLine(data + pos, end - pos, piece_offset + uint32_t(pos), &line)) {
        boss->push_back(line);
        ++result.nodes;
      }
    }
    pos = end;
  }
  return result;
}

}  // namespace kv
