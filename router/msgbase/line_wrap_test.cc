// The line reader's shortcuts (runs of plain bytes, whole lines taken from
// memory) against its byte-by-byte form, on random texts of the bytes that
// matter: blanks, CR, LF, NUL, ^A, tab and soft CR (0x8D).
#include "router/msgbase/line_wrap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace kv {
namespace {

// Only the byte operations every source has.
class ByteSource {
 public:
  explicit ByteSource(std::string_view text) : text_(text) {}
  bool Next(char* c) {
    if (at_ >= text_.size()) return false;
    *c = text_[at_++];
    return true;
  }
  int64_t Mark() { return static_cast<int64_t>(at_); }
  void Resume(int64_t mark) { at_ = static_cast<size_t>(mark); }
  size_t Used() const { return at_; }

 protected:
  std::string_view text_;
  size_t at_ = 0;
};

// With every shortcut.
class MemorySource : public ByteSource {
 public:
  using ByteSource::ByteSource;
  std::string_view PlainRun(size_t limit) {
    const size_t start = at_;
    while (at_ < text_.size() && at_ - start < limit && text_[at_] != 0 && text_[at_] != '\n' &&
           text_[at_] != '\r' && text_[at_] != ' ')
      ++at_;
    return text_.substr(start, at_ - start);
  }
  std::string_view Rest() const { return text_.substr(at_); }
  void Skip(size_t count) { at_ += count; }
};

TEST(LineWrap, ShortcutsReadAsByteByByte) {
  const char alphabet[] = {'a', 'b', ' ', ' ', '\r', '\n', '\0', '\x01', '\t', '\x8D', 'z'};
  std::mt19937 rnd(29);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t size = rnd() % 600;
    for (size_t i = 0; i < size; ++i) {
      // Long plain stretches too, so that lines reach the maximum.
      text.push_back(rnd() % 4 == 0 ? alphabet[rnd() % sizeof alphabet] : 'x');
    }
    const int max = rnd() % 3 == 0 ? 254 : static_cast<int>(1 + rnd() % 80);
    ByteSource slow(text);
    MemorySource fast(text);
    uint8_t slow_open = static_cast<uint8_t>(rnd() % 2);
    uint8_t fast_open = slow_open;
    std::string slow_line, fast_line;
    for (int line = 0; line < 1000 && slow.Used() < text.size(); ++line) {
      WrapLineInto(slow, max, &slow_open, &slow_line);
      WrapLineInto(fast, max, &fast_open, &fast_line);
      ASSERT_EQ(fast_line, slow_line) << round << " line " << line;
      ASSERT_EQ(fast_open, slow_open) << round << " line " << line;
      ASSERT_EQ(fast.Used(), slow.Used()) << round << " line " << line;
    }
  }
}

}  // namespace
}  // namespace kv
