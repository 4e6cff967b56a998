// The word-wrapping line reader shared by both message bases. It takes the
// text byte by byte from a source and cuts lines that run past the maximum
// after their last blank (or hard at the maximum when there is none), so a
// long paragraph reads as several lines; LineOpen tells the caller whether
// the line ended with a carriage return or was cut.
#ifndef KV_ROUTER_MSGBASE_LINE_WRAP_H_
#define KV_ROUTER_MSGBASE_LINE_WRAP_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kv {

// A Source provides:
//   bool Next(char* c)          the next byte; false at the end of its input
//   int64_t Mark()              a position just after the byte last taken
//   void Resume(int64_t mark)   reading continues at a marked position
// and may provide
//   std::string_view PlainRun(size_t limit)  takes up to `limit` next bytes
//                               that are none of NUL, LF, CR and blank
//   std::string_view Rest()     the bytes not yet taken, in memory
//   void Skip(size_t count)     takes `count` of them
// *line_open is the LineOpen flag of the message base: read for the previous
// line's state, left 1 for a cut line and 0 after a carriage return.
// The line goes to *out, whose storage is reused.
// The offset of the first byte below 32 in `text`, or its size: eight
// bytes at a time (the lowest flagged byte of a word is always a true one).
inline size_t FirstControlByte(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= text.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, data + at, 8);
      const uint64_t below = (word - kOnes * 32) & ~word & kHighs;
      if (below != 0) return at + static_cast<size_t>(std::countr_zero(below) / 8);
    }
  }
  while (at < text.size() && data[at] >= 32) ++at;
  return at;
}

template <typename Source>
void WrapLineInto(Source& source, int max_length, uint8_t* line_open, std::string* out) {
  const size_t max = max_length > 254 ? 254 : (max_length < 1 ? 1 : max_length);
  bool drop_blank = *line_open != 0;  // one blank after a cut line
  *line_open = 1;
  if constexpr (requires { source.Rest(); }) {
    // Most lines are plain text ended by a carriage return well before the
    // maximum: such a line is its bytes, without the one blank dropped.
    const std::string_view rest = source.Rest();
    const size_t end = FirstControlByte(rest);
    if (end < rest.size() && rest[end] == '\r') {
      const size_t start = drop_blank && end > 0 && rest[0] == ' ' ? 1 : 0;
      if (end - start < max) {
        out->assign(rest.data() + start, end - start);
        source.Skip(end + 1);
        *line_open = 0;
        return;
      }
    }
  }
  // Gathered in place and made a string once: this runs for every line of
  // every message, several times over.
  char line[254];
  size_t length = 0;
  size_t break_after = 0;  // length of the line up to its last blank; 0: none
  int64_t break_mark = 0;
  char c;
  for (;;) {
    if constexpr (requires { source.PlainRun(size_t{}); }) {
      // Bytes that are no line end, blank or skipped byte go in as a run.
      const std::string_view run = source.PlainRun(max - length);
      std::memcpy(line + length, run.data(), run.size());
      length += run.size();
      if (length >= max) {
        if (break_after != 0 && break_after < length) {
          length = break_after;
          source.Resume(break_mark);
        }
        out->assign(line, length);
        return;
      }
    }
    if (!source.Next(&c)) break;
    if (c == 0 || c == '\n') continue;
    if (c == '\r') {
      *line_open = 0;
      out->assign(line, length);
      return;
    }
    if (c == ' ') {
      if (length == 0 && drop_blank) {
        drop_blank = false;
        continue;
      }
      line[length++] = c;
      break_after = length;
      break_mark = source.Mark();
    } else {
      line[length++] = c;
    }
    if (length >= max) {
      if (break_after != 0 && break_after < length) {
        length = break_after;
        source.Resume(break_mark);
      }
      out->assign(line, length);
      return;
    }
  }
  out->assign(line, length);
}

template <typename Source>
std::string WrapLine(Source& source, int max_length, uint8_t* line_open) {
  std::string line;
  WrapLineInto(source, max_length, line_open, &line);
  return line;
}

}  // namespace kv

#endif  // KV_ROUTER_MSGBASE_LINE_WRAP_H_
