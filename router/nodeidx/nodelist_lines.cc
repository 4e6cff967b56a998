// Line reading and field splitting for the nodelist lookups.
#include "router/nodeidx/nodelist_lines.h"

#include <cstring>

#include "common/text.h"

namespace kv {

bool ReadNodelistLine(BufferedFile* file, int64_t* position, std::string* line) {
  char buffer[kMaxNodelistLine];
  for (;;) {
    size_t got = 0;
    if (!file->Seek(*position) || !file->Read(buffer, sizeof buffer, &got) || got == 0) {
      line->clear();
      return false;
    }
    // The line ends at the first CR or LF; lookups pass many lines, so
    // the ends are searched for a block at a time.
    const char* cr = static_cast<const char*>(std::memchr(buffer, '\r', got));
    const size_t before_cr = cr != nullptr ? size_t(cr - buffer) : got;
    const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', before_cr));
    const size_t end = lf != nullptr ? size_t(lf - buffer) : before_cr;
    line->assign(buffer, end);
    if (end == got) {
      *position += int64_t(got);
    } else if (buffer[end] == '\r') {
      // Past CR LF; a CR that a piece cut off from its LF still counts two.
      *position += int64_t(end) + 2;
    } else {
      *position += int64_t(end) + 1;
    }
    if (!line->empty() && (*line)[0] != ';') return true;
  }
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
  f.number =
      line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return f;
}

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
