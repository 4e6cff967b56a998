// Write failure reports. See write_failure.h.
#include "router/main/write_failure.h"

#include <cstdio>

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/main/runtime.h"

namespace kv {

std::string WriteFailureText(const std::string& file, uint16_t code) {
  const std::string text = "Can't write to " + file;
  return code == 0 ? text : text + ": " + platform::ErrorText(code);
}

void ReportWriteFailure(const std::string& file, uint16_t code) {
  ReportWriteFailureText(WriteFailureText(file, code), true);
}

void ReportWriteFailureText(const std::string& text, bool bell) {
  std::printf("%s%s\n", text.c_str(), bell ? "\a" : "");
  std::fflush(stdout);
  LogLine(kMarkError, text);
  RaiseExitLevel(kExitWriteError);
}

}  // namespace kv
