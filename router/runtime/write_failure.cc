// Write failure reports. See write_failure.h.
#include "router/runtime/write_failure.h"

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"

namespace kv {

std::string WriteFailureText(const std::string& file, uint16_t code) {
  const std::string text = "Can't write to " + file;
  return code == 0 ? text : text + ": " + platform::ErrorText(code);
}

void ReportWriteFailure(const std::string& file, uint16_t code) {
  ReportWriteFailureText(WriteFailureText(file, code), true);
}

void ReportWriteFailureText(const std::string& text, bool bell) {
  ConsoleLine(bell ? text + kBell : text);
  LogLine(kMarkError, text);
  RaiseExitLevel(kExitWriteError);
}

}  // namespace kv
