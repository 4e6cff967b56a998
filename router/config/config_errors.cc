// Console and log texts of configuration failures, and the end of the run.
#include "router/config/config_errors.h"

#include "common/log.h"
#include "common/platform/platform.h"
#include "common/problem_text.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"

namespace kv {

namespace {

std::string& Problem() {
  static std::string text;
  return text;
}

// An empty line, then the error text with its bell, then the lines that
// say more.
void PrintError(Console& console, const std::string& text, const std::string& more = "",
                const std::string& hint = "") {
  console.Print("\n" + text + "\a\n");
  if (!more.empty()) console.Line(more);
  if (!hint.empty()) console.Line(hint);
}

// The run may end before the settings are complete; the end then removes
// the semaphore of the task number known so far.
uint16_t EndConfigRun(const Settings& settings, RunState& run) {
  run.task_number = run.options.task_number >= 0 ? run.options.task_number : settings.task_number;
  return kExitFatal;
}

}  // namespace

void NoteLineProblem(const std::string& text) { Problem() = text; }
void ClearLineProblem() { Problem().clear(); }
const std::string& LineProblem() { return Problem(); }

std::string LineErrorText(int32_t line_number, const std::string& path) {
  return "Error in line " + NumText(line_number) + " of " + path;
}

uint16_t FailCantOpen(const ConfigContext& config, const std::string& path, uint16_t code,
                      const std::string& hint) {
  PrintError(config.run.console, "Can't open file " + path, FileProblemText(code, path), hint);
  return EndConfigRun(config.settings, config.run);
}

uint16_t FailIoError(const ConfigContext& config, const std::string& path) {
  PrintError(config.run.console, "I/O error in " + path);
  return EndConfigRun(config.settings, config.run);
}

uint16_t FailLine(const ConfigContext& config, int32_t line_number, const std::string& path) {
  PrintError(config.run.console, LineErrorText(line_number, path), LineProblem());
  LogLine(kMarkError, "Error in " + path);
  if (!LineProblem().empty()) LogLine(kMarkError, LineProblem());
  return EndConfigRun(config.settings, config.run);
}

uint16_t CheckOutbound(const Settings& settings, RunState& run, const std::string& config_path) {
  const std::string& outbound = settings.outbound;
  std::string text;
  std::string hint;
  if (outbound.empty() || outbound == "/") {
    text = "OUTBOUND is not set in " + config_path;
  } else if (outbound[0] != '/') {
    text = "OUTBOUND must be a full path: " + outbound;
  } else {
    // Below the root, zone and point directories are made as needed; the
    // root itself never is, or a mistyped path would take mail that no
    // mailer looks for.
    platform::DirEntry entry;
    if (platform::GetEntry(outbound, &entry) != platform::kDosOk) {
      text = "OUTBOUND does not exist: " + outbound;
    } else if ((entry.attributes & platform::kAttrDirectory) == 0) {
      text = "OUTBOUND is not a directory: " + outbound;
    } else {
      return kExitOk;
    }
    hint = "Make the directory, or correct OUTBOUND in " + config_path + ".";
  }
  PrintError(run.console, text, hint);
  LogLine(kMarkError, text);
  return EndConfigRun(settings, run);
}

}  // namespace kv
