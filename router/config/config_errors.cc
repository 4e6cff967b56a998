// Console and log texts of configuration failures, and the end of the run.
#include "router/config/config_errors.h"

#include <cstdio>

#include "common/log.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/main/runtime.h"

namespace kv {

namespace {

// An empty line, then the error text with its bell.
void PrintError(const std::string& text) {
  std::printf("\n%s\a\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

std::string LineErrorText(int32_t line_number, const std::string& path) {
  return "Error in line " + NumText(line_number) + " of " + path;
}

void FailCantOpen(const std::string& path) {
  PrintError("Can't open file " + path);
  Terminate(kExitFatal);
}

void FailIoError(const std::string& path) {
  PrintError("I/O error in " + path);
  Terminate(kExitFatal);
}

void FailLine(int32_t line_number, const std::string& path) {
  PrintError(LineErrorText(line_number, path));
  LogLine(kMarkError, "Error in " + path);
  Terminate(kExitFatal);
}

void CheckOutbound(const std::string& config_path) {
  const std::string& outbound = GetSettings().outbound;
  std::string text;
  if (outbound.empty() || outbound == "/") {
    text = "OUTBOUND is not set in " + config_path;
  } else if (outbound[0] != '/') {
    text = "OUTBOUND must be a full path: " + outbound;
  } else {
    return;
  }
  PrintError(text);
  LogLine(kMarkError, text);
  Terminate(kExitFatal);
}

}  // namespace kv
