// Start-up actions of the router once its configuration file is read.
#include "router/config/startup.h"

#include "common/log.h"
#include "common/multitask.h"
#include "common/platform/platform.h"
#include "common/problem_text.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/fatal_error.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"

namespace kv {

namespace {

// A static inside the function is built on first use, so an opener can be installed without
// depending on the order in which globals are initialised.
IndexOpener& Opener() {
  static IndexOpener opener;
  return opener;
}

IndexFailure& Failure() {
  static IndexFailure failure;
  return failure;
}

// Result codes of the index opener. Any code not listed here is reported by its number in
// OpenNodelistIndex.
constexpr uint16_t kIndexOk = 0;
constexpr uint16_t kIndexOutOfDate = 401;
constexpr uint16_t kIndexNotFound = 410;
constexpr uint16_t kIndexTooOld = 411;
constexpr uint16_t kIndexIncorrect = 420;

// The NODELIST directory as the sysop wrote it.
std::string IndexPlace(const Settings& s) {
  return s.nodelist.empty() ? "the current directory" : s.nodelist;
}

// Writes to the console and not to the log, so it also works before OpenRunLog has opened the log.
void DebugPrint(const Settings& settings, RunState& run, const char* text) {
  if (settings.debug_print) run.console.Line(text);
}

}  // namespace

// Both are replaced together, so leaving out `failure` also drops one installed earlier.
// OpenNodelistIndex tests each for being empty before calling it.
void SetIndexOpener(IndexOpener opener, IndexFailure failure) {
  Opener() = std::move(opener);
  Failure() = std::move(failure);
}

// The first part present opens the bracket and the last line closes it: task 1 with pid 42 gives "
// [task 1, pid 42]", task 0 with pid 42 gives " [pid 42]". Task 0 counts as no task.
std::string TaskText(int32_t task_number, int32_t pid) {
  std::string text;
  if (task_number != 0) text = " [task " + NumText(task_number);
  if (pid >= 0) text += (text.empty() ? " [pid " : ", pid ") + NumText(pid);
  if (!text.empty()) text += "]";
  return text;
}

// Must run once, after the whole file is read: each call appends another catch-all link, and the
// values derived here depend on the final settings. Command-line options are applied before
// anything is derived from them.
void CompleteSettings(const ConfigContext& config) {
  Settings& s = config.settings;
  RunState& run = config.run;
  // Guarantees that addresses[0], the main address, exists.
  if (s.addresses.empty()) s.addresses.push_back(FidoAddress{});
  if (s.dynamic_path.empty()) s.dynamic_path = run.home_directory;
  run.state_directory = s.state_dir;
  // Its mask is all wildcards by default. It is appended after the configured links so that it
  // stays last.
  LinkEntry catch_all;
  catch_all.auto_origin = s.auto_match;
  s.links.push_back(catch_all);

  // A negative option means /T was not given. Zero is a real value: it overrides the file and
  // turns busy flags off below.
  if (run.options.task_number >= 0) s.task_number = run.options.task_number;
  run.task_number = s.task_number;
  if (run.options.force_old_index) s.old_index = true;

  platform::SetDurableWrites(s.durable_writes);
  // Has to precede SetSmallMemory, which would otherwise miss the change made by DEBUG.
  if (s.debug) s.small_memory = true;
  DebugPrint(s, run, "> Allocating I/O buffers");
  SetSmallMemory(s.small_memory);

  s.address_arrow = s.pretty_print ? " \xCD\xCD\x10 " : " --> ";
  s.use_busy_flags = s.task_number != 0;
}

void OpenRunLog(const Settings& s, RunState& run) {
  DebugPrint(s, run, "> Opening log file");
  LogInit("KVN ", s.log_file, s.log_levels);
  if (s.empty_log_line) LogEmptyLine();
  LogLine(kMarkRun,
          "begin, Korvane/DOS 0.46/beta" + TaskText(s.task_number, platform::ProcessId()));
  LogLine(kMarkInfo, "Using " + MultitaskerDescription());
  const std::vector<std::string>& arguments = run.arguments;
  if (!arguments.empty()) {
    std::string options = "Options:";
    for (const std::string& a : arguments) options += " " + a;
    LogLine(kMarkInfo, options);
  }
  // Looked at after the start lines, so that trouble in writing them is reported too. It is only a
  // warning, and goes to the console because the log is what failed.
  if (LogLastError() != 0) {
    run.console.Line("Warning: can't write to log file " + s.log_file + " (" +
                     FileProblemText(LogLastError(), s.log_file) + "); the run goes on without it");
  }
}

void NoIndexWarning(const ConfigContext& config) {
  Settings& s = config.settings;
  if (s.suppress_nodelist_warning) return;
  Console& console = config.run.console;
  if (s.pretty_print) {
    console.Line("\x11" + std::string(11, '\xCD') + " NO NODELIST INDEX FOUND " +
                 std::string(11, '\xCD') + "\x10");
  } else {
    console.Line("<=========== NO NODELIST INDEX FOUND ===========>");
  }
  console.Line("");
  LogLine(kMarkNotable, "No nodelist index found");
  s.checklisted.clear();
}

// A good, missing or too old index returns from inside the switch. The other results only set
// their texts there and share the output and the OLDINDEX decision below it.
uint16_t OpenNodelistIndex(const ConfigContext& config) {
  Settings& s = config.settings;
  Console& console = config.run.console;
  DebugPrint(s, config.run, "> Opening indexes");
  console.Line("");
  uint16_t rc = kIndexNotFound;
  // The age is configured in days and passed in seconds: 30 becomes 2592000, and 0 stays 0, no
  // limit. Without an opener, rc keeps the not found code.
  if (Opener()) rc = Opener()(s.nodelist, s.max_index_age * 86400, s.small_memory);
  // Stored before the switch so that it is right on every return path.
  s.index_open = rc == kIndexOk;

  std::string message;
  std::string failure;  // which file, and why
  std::string remedy;
  switch (rc) {
    case kIndexOk:
      return kExitOk;
    case kIndexNotFound:
      NoIndexWarning(config);
      return kExitOk;
    // Handled like a missing index: the run goes on whatever OLDINDEX says.
    case kIndexTooOld:
      console.Line("Nodelist is too old");
      console.Line("");
      LogLine(kMarkError, "Nodelist is too old");
      NoIndexWarning(config);
      return kExitOk;
    case kIndexOutOfDate:
      message = "Nodelist index is out of date";
      remedy = "The nodelist changed since the index in " + IndexPlace(s) +
               " was compiled: run tamreld.";
      break;
    case kIndexIncorrect:
      message = "Nodelist index is incorrect";
      remedy = "The index files in " + IndexPlace(s) + " are damaged: run tamreld -F.";
      break;
    default:
      message = "Nodelist opening error " + NumText(rc);
      if (Failure()) failure = Failure()();
      break;
  }
  console.Line(message + "\a");
  if (!failure.empty()) console.Line(failure);
  if (!remedy.empty()) console.Line(remedy);
  LogLine(kMarkError, message);
  if (!failure.empty()) LogLine(kMarkError, failure);
  // With OLDINDEX on, the run continues as one without an index; index_open is already false.
  if (!s.old_index) return kExitNodelist;
  console.Line("");
  NoIndexWarning(config);
  return kExitOk;
}

}  // namespace kv
