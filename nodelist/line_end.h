// Where a nodelist text line ends, for both sides of the index: the
// compiler records the positions of boss lines, and the router's lookups
// read forward from them, so the two must cut lines at the same bytes. Any
// byte below 32 ends a line (CR, LF, ^Z), so empty lines and the CR LF pair
// need no special case.
#ifndef KV_NODELIST_LINE_END_H_
#define KV_NODELIST_LINE_END_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv {

inline bool IsNodelistLineEnd(uint8_t c) { return c < 32; }

// The offset of the first line end in data[from, length), or length when
// there is none. Eight bytes at a time, testing them all for a byte below
// 32 at once: in the test word the lowest flagged byte is always a true one
// (the bytes above it may be flagged by a borrow), so its position is exact.
inline size_t FindNodelistLineEnd(const uint8_t* data, size_t from, size_t length) {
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
  while (from < length && !IsNodelistLineEnd(data[from])) ++from;
  return from;
}

}  // namespace kv

#endif  // KV_NODELIST_LINE_END_H_
