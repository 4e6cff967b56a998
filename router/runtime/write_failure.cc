// Write failure reports. See write_failure.h.
#include "router/runtime/write_failure.h"

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"

namespace kv {

namespace {

// Builds the text of a failed write and sends it to the console, the log and the run's exit level.
// The two reporters that take a code differ only in how they spell the file name, and both end in
// ReportWriteFailureText. A code of 0 gives no reason, so the text stops after the name.
std::string FailureText(const std::string& file, const std::string& why) {
  const std::string text = "Can't write to " + file;
  return why.empty() ? text : text + ": " + why;
}

}  // namespace

std::string WriteFailureText(const std::string& file, uint16_t code) {
  return FailureText(file, code == 0 ? "" : platform::ErrorText(code));
}

void ReportWriteFailure(RunState& run, const std::string& file, uint16_t code) {
  ReportWriteFailureText(run, WriteFailureText(file, code), true);
}

void ReportWriteFailureOnDisk(RunState& run, const std::string& file, uint16_t code) {
  // The system's text first: looking the name up may leave another error.
  const std::string why = code == 0 ? "" : platform::ErrorText(code);
  std::string real;
  // A name that can't be resolved is reported as the caller gave it.
  const bool found = platform::ResolvePath(file, &real) == platform::kDosOk;
  ReportWriteFailureText(run, FailureText(found ? real : file, why), true);
}

void ReportWriteFailureText(RunState& run, const std::string& text, bool bell) {
  // The bell goes to the console only.
  run.console.Line(bell ? text + kBell : text);
  LogLine(kMarkError, text);
  run.RaiseExitLevel(kExitWriteError);
}

}  // namespace kv
