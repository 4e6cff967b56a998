// Console and log texts of configuration failures, and the end of the run.
#include "router/config/config_errors.h"

#include <cstdio>

#include "common/log.h"
#include "common/problem_text.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/main/runtime.h"

namespace kv {

namespace {

std::string& Problem() {
  static std::string text;
  return text;
}

// An empty line, then the error text with its bell, then the lines that
// say more.
void PrintError(const std::string& text, const std::string& more = "",
                const std::string& hint = "") {
  std::printf("\n%s\a\n", text.c_str());
  if (!more.empty()) std::printf("%s\n", more.c_str());
  if (!hint.empty()) std::printf("%s\n", hint.c_str());
  std::fflush(stdout);
}

// The run may end before the settings are complete; Terminate then removes
// the semaphore of the task number known so far.
[[noreturn]] void EndConfigRun() {
  Run().task_number = Options().task_number >= 0 ? Options().task_number : GetSettings().task_number;
  Terminate(kExitFatal);
}

}  // namespace

void NoteLineProblem(const std::string& text) { Problem() = text; }
void ClearLineProblem() { Problem().clear(); }
const std::string& LineProblem() { return Problem(); }

std::string LineErrorText(int32_t line_number, const std::string& path) {
  return "Error in line " + NumText(line_number) + " of " + path;
}

void FailCantOpen(const std::string& path, uint16_t code, const std::string& hint) {
  PrintError("Can't open file " + path, FileProblemText(code, path), hint);
  EndConfigRun();
}

void FailIoError(const std::string& path) {
  PrintError("I/O error in " + path);
  EndConfigRun();
}

void FailLine(int32_t line_number, const std::string& path) {
  PrintError(LineErrorText(line_number, path), LineProblem());
  LogLine(kMarkError, "Error in " + path);
  if (!LineProblem().empty()) LogLine(kMarkError, LineProblem());
  EndConfigRun();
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
  EndConfigRun();
}

}  // namespace kv
