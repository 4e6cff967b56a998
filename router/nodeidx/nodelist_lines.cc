// Line reading and field splitting for the nodelist lookups.
#include "router/nodeidx/nodelist_lines.h"

#include <algorithm>

#include "common/text.h"
#include "nodelist/line_end.h"

namespace kv {

// The file is sought and read again for each block, so *position is the whole state between passes
// and between calls. It counts the bytes consumed, also those that do not fit in *line.
bool ReadNodelistLine(BufferedFile* file, int64_t* position, std::string* line) {
  uint8_t block[kNodelistReadBlock];
  line->clear();
  for (;;) {
    size_t got = 0;
    if (!file->Seek(*position) || !file->Read(block, sizeof block, &got)) {
      line->clear();
      return false;
    }
    if (got == 0) {  // the last line may lack its line end
      if (!line->empty() && (*line)[0] != ';') return true;
      line->clear();
      return false;
    }
    const size_t end = FindNodelistLineEnd(block, 0, got);
    // The inner min keeps the subtraction from wrapping below zero. A 300-character line gives 255
    // of its first 256 bytes; room is then 0, and the last 44 bytes move *position without being
    // stored.
    const size_t room = kMaxNodelistLine - std::min(line->size(), kMaxNodelistLine);
    line->append(reinterpret_cast<const char*>(block), std::min(end, room));
    *position += int64_t(end);
    if (end == got) continue;  // the line goes on in the next block
    // Past this line end and any that follow it here: they end empty lines.
    size_t next = end;
    while (next < got && IsNodelistLineEnd(block[next])) ++next;
    *position += int64_t(next - end);
    if (!line->empty() && (*line)[0] != ';') return true;
    line->clear();
  }
}

bool ReadNodelistLine(std::string_view text, int64_t* position, std::string_view* line) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  // A negative position is read as the start of the text.
  size_t at = static_cast<size_t>(std::max<int64_t>(*position, 0));
  while (at < size) {
    // Without a line end the result is `size`, so an unterminated last line is still returned and
    // the next call finds nothing.
    const size_t end = FindNodelistLineEnd(data, at, size);
    *line = text.substr(at, std::min(end - at, kMaxNodelistLine));
    size_t next = end;
    while (next < size && IsNodelistLineEnd(data[next])) ++next;
    *position = static_cast<int64_t>(next);
    at = next;
    if (!line->empty() && (*line)[0] != ';') return true;
  }
  *line = std::string_view();
  return false;
}

bool ReadNodelistLine(std::string_view text, int64_t* position, std::string* line) {
  std::string_view view;
  const bool found = ReadNodelistLine(text, position, &view);
  line->assign(view);
  return found;
}

NodelistFields SplitNodelistLine(const std::string& line) {
  NodelistFields f;
  size_t first = line.find(',');
  if (first == std::string::npos) {
    f.keyword = UpperText(line);
    return f;
  }
  f.commas = 1;
  f.keyword = UpperText(line.substr(0, first));
  size_t second = line.find(',', first + 1);
  if (second != std::string::npos) f.commas = 2;
  // For "Host,5030,Name" the commas are at 4 and 9, which gives 4 characters, "5030". With a
  // single comma the field runs to the end of the line.
  f.number =
      line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return f;
}

// A result of 0 may mean "0", text that is no number, or one out of range such as "70000".
// NumberEquals keeps these apart: bad text does not equal 0 there.
uint16_t NumberValue(const std::string& number) {
  int32_t value = 0;
  if (!ParseInt32(number, &value) || value < 0 || value > 65535) return 0;
  return uint16_t(value);
}

bool NumberEquals(const std::string& number, uint16_t value) {
  int32_t n = 0;
  return ParseInt32(number, &n) && n == int32_t(value);
}

}  // namespace kv
