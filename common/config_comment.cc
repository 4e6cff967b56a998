// See config_comment.h.
#include "common/config_comment.h"

namespace kv {

// An unclosed quote shields the rest of the line. The blank before the ";" stays: "abc ;x" gives
// "abc ".
std::string CutConfigComment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ';' && !quoted &&
               (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  return line;
}

}  // namespace kv
