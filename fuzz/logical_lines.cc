// The logical line loop of the configuration targets.
#include "fuzz/logical_lines.h"

#include <cstdint>

#include "fuzz/fuzz_targets.h"
#include "router/config/config_text.h"
#include "router/config/line_reader.h"

namespace kv::fuzz {

// Pulls logical lines one at a time and runs the handler on each before reading the next. A line
// that breaks a check ends the process through Fault.
bool ForEachLogicalLine(const ConfigContext& config, const std::string& path,
                        const std::function<void(const std::string& line)>& handle) {
  ConfigText file;
  if (file.Open(path) != 0) return false;
  int32_t counter = 0;
  for (;;) {
    const int32_t before = counter;
    std::string line;
    // A read error and an empty line end the loop alike, so the result is still true after a
    // partial read.
    if (ReadLogicalLine(config, file, &counter, &line) != 0 || line.empty()) break;
    if (counter <= before) Fault("no progress in ReadLogicalLine");
    // The break above has ruled out an empty line, which front and back need.
    if (line.find('\t') != std::string::npos || line.front() == ' ' || line.back() == ' ' ||
        line.size() > 255) {
      Fault("logical line not cleaned by the pipeline");
    }
    handle(line);
  }
  file.Close();
  return true;
}

}  // namespace kv::fuzz
