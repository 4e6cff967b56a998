// A set of 31-bit numbers that costs about a bit per number in the ranges
// it covers: *.MSG numbers of an area, numeric names of a listed directory.
// Numbers are kept in 4096-bit chunks, made when a number falls in them and
// dropped when their last number goes, so an area of a million messages
// takes some 130 KB and a few far-apart numbers a chunk each. Finding the
// next or previous member skips whole words and chunks, so stepping through
// a sparse area is not a walk over every number in between.
#ifndef KV_COMMON_PLATFORM_NUMBER_SET_H_
#define KV_COMMON_PLATFORM_NUMBER_SET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace kv {

class NumberSet {
 public:
  // True when `n` was not in the set before.
  bool Insert(uint32_t n);
  // True when `n` was in the set.
  bool Erase(uint32_t n);
  bool Contains(uint32_t n) const;
  // The smallest member not below `n`; false when there is none.
  bool NextFrom(uint32_t n, uint32_t* found) const;
  // The largest member not above `n`; false when there is none.
  bool PrevFrom(uint32_t n, uint32_t* found) const;
  // The largest member, 0 when the set is empty.
  uint32_t Highest() const;
  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  void Clear();

 private:
  static constexpr unsigned kChunkShift = 12;  // 4096 numbers a chunk
  static constexpr size_t kWords = (size_t{1} << kChunkShift) / 64;
  using Chunk = std::array<uint64_t, kWords>;

  std::map<uint32_t, Chunk> chunks_;  // by n >> kChunkShift; none all zero
  size_t count_ = 0;
};

}  // namespace kv

#endif  // KV_COMMON_PLATFORM_NUMBER_SET_H_
