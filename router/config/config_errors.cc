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

// The run may end before the settings are complete; Terminate then removes
// the semaphore of the task number known so far.
[[noreturn]] void EndConfigRun() {
  Run().task_number = Options().task_number >= 0 ? Options().task_number : GetSettings().task_number;
  Terminate(kExitFatal);
}

}  // namespace

std::string LineErrorText(int32_t line_number, const std::string& path) {
  return "Error in line " + NumText(line_number) + " of " + path;
}

void FailCantOpen(const std::string& path) {
  PrintError("Can't open file " + path);
  EndConfigRun();
}

void FailIoError(const std::string& path) {
  PrintError("I/O error in " + path);
  EndConfigRun();
}

void FailLine(int32_t line_number, const std::string& path) {
  PrintError(LineErrorText(line_number, path));
  LogLine(kMarkError, "Error in " + path);
  EndConfigRun();
}

}  // namespace kv
