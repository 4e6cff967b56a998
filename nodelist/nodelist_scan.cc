// Piece-wise scan of nodelist text: counts node lines, reports boss lines.
#include "nodelist/nodelist_scan.h"

#include <bit>
#include <cstring>

namespace kv {
namespace {

inline bool IsLineEnd(uint8_t c) { return c < 32; }

// Nodelist lines are skipped here, so this runs over every byte of every
// file: eight bytes at a time, testing them all for a byte below 32 at once.
// In the test word the lowest flagged byte is always a true one (the bytes
// above it may be flagged by a borrow), so its position is exact.
size_t FindLineEnd(const uint8_t* data, size_t from, size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  while (from + 8 <= length) {
    uint64_t word;
    std::memcpy(&word, data + from, 8);
    uint64_t below = (word - kOnes * 32) & ~word & kHighs;
    if (below != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return from + size_t(std::countr_zero(below) / 8);
      break;
    }
    from += 8;
  }
  while (from < length && !IsLineEnd(data[from])) ++from;
  return from;
}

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
    pos = FindLineEnd(data, 0, length);
    if (pos == length && !final) {
      result.consumed = length;
      return result;
    }
    state->skipping = false;
    result.consumed = pos;
  }
  while (pos < length) {
    if (IsLineEnd(data[pos])) {
      result.consumed = ++pos;
      continue;
    }
    size_t end = FindLineEnd(data, pos, length);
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
