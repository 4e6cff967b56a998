/*
 * Keeps the set as a map of bitmaps. The bits of a number above the low twelve pick the chunk, the
 * next six its word, and the last six the bit, so 4097 is chunk 1, word 0, bit 1. Insert and Erase
 * change the count only when a bit really flips, and they leave no chunk without a bit; the
 * searches walk the chunks in key order and rely on both.
 */
#include "common/platform/number_set.h"

#include <bit>

namespace kv {
namespace {

constexpr uint32_t kLowMask = (1u << 12) - 1;

}  // namespace

bool NumberSet::Insert(uint32_t n) {
  // A new chunk starts zeroed, so the bit is then always set below and no empty chunk stays
  // behind.
  Chunk& chunk = chunks_.try_emplace(n >> kChunkShift).first->second;
  uint64_t& word = chunk[(n & kLowMask) >> 6];
  const uint64_t bit = uint64_t{1} << (n & 63);
  if ((word & bit) != 0) return false;
  word |= bit;
  ++count_;
  return true;
}

bool NumberSet::Erase(uint32_t n) {
  auto it = chunks_.find(n >> kChunkShift);
  if (it == chunks_.end()) return false;
  uint64_t& word = it->second[(n & kLowMask) >> 6];
  const uint64_t bit = uint64_t{1} << (n & 63);
  if ((word & bit) == 0) return false;
  word &= ~bit;
  --count_;
  // Only a chunk whose last bit has just gone is dropped.
  for (uint64_t w : it->second) {
    if (w != 0) return true;
  }
  chunks_.erase(it);
  return true;
}

bool NumberSet::Contains(uint32_t n) const {
  auto it = chunks_.find(n >> kChunkShift);
  return it != chunks_.end() && (it->second[(n & kLowMask) >> 6] >> (n & 63) & 1) != 0;
}

bool NumberSet::NextFrom(uint32_t n, uint32_t* found) const {
  for (auto it = chunks_.lower_bound(n >> kChunkShift); it != chunks_.end(); ++it) {
    const uint32_t base = it->first << kChunkShift;
    // Within the chunk of `n` the words below its own are passed over.
    size_t w = 0;
    uint64_t first_mask = ~uint64_t{0};
    if (it->first == n >> kChunkShift) {
      w = (n & kLowMask) >> 6;
      // For n = 70 the search starts in word 1 with bits 0 to 5 masked off.
      first_mask = ~uint64_t{0} << (n & 63);
    }
    for (; w < kWords; ++w) {
      const uint64_t bits = it->second[w] & first_mask;
      first_mask = ~uint64_t{0};
      if (bits != 0) {
        *found = base + static_cast<uint32_t>(w * 64 + std::countr_zero(bits));
        return true;
      }
    }
  }
  return false;
}

bool NumberSet::PrevFrom(uint32_t n, uint32_t* found) const {
  // One step back from here gives the chunk of `n` if it exists, else the nearest lower one.
  auto it = chunks_.upper_bound(n >> kChunkShift);
  while (it != chunks_.begin()) {
    --it;
    const uint32_t base = it->first << kChunkShift;
    size_t w = kWords;
    uint64_t last_mask = ~uint64_t{0};
    if (it->first == n >> kChunkShift) {
      w = ((n & kLowMask) >> 6) + 1;
      // Bit 63 is taken apart because a shift by 64 is undefined.
      last_mask = (n & 63) == 63 ? ~uint64_t{0} : (uint64_t{1} << ((n & 63) + 1)) - 1;
    }
    while (w > 0) {
      --w;
      const uint64_t bits = it->second[w] & last_mask;
      last_mask = ~uint64_t{0};
      if (bits != 0) {
        *found = base + static_cast<uint32_t>(w * 64 + 63 - std::countl_zero(bits));
        return true;
      }
    }
  }
  return false;
}

uint32_t NumberSet::Highest() const {
  uint32_t found = 0;
  // A set holding only 0 also gives 0; Empty tells the two apart.
  return PrevFrom(UINT32_MAX, &found) ? found : 0;
}

void NumberSet::Clear() {
  chunks_.clear();
  count_ = 0;
}

}  // namespace kv
