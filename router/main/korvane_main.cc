// korvane, the netmail router: start-up of the process (fatal handler,
// sharing mode, home directory, an early log), banner and command line,
// then the run.
#include <string>
#include <vector>

#include "common/console_charset.h"
#include "common/files.h"
#include "common/log.h"
#include "common/long_options.h"
#include "common/multitask.h"
#include "common/platform/platform.h"
#include "common/timezone.h"
#include "router/config/settings.h"
#include "router/main/command_line.h"
#include "router/main/run_router.h"
#include "router/runtime/clock_slots.h"
#include "router/runtime/console.h"
#include "router/runtime/fatal_error.h"
#include "router/runtime/random.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace {

constexpr char kBanner[] = "\nKorvane 0.46/beta\n\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kv;
  SetUpConsole();
  // The one run of this process, handed down from here.
  RunState& run = Run();
  Settings& settings = MutableSettings();
  switch (FindLongOption(argc, argv)) {
    case LongOption::kHelp:
      run.console.Print(kBanner + UsageText());
      return 0;
    case LongOption::kVersion:
      run.console.Line("korvane 0.46/beta");
      return 0;
    case LongOption::kNone:
      break;
  }
  InstallFatalErrorHandler();
  run = RunState{};
  SeedRandom();
  SetDefaultOpenMode(platform::kModeReadDenyWrite);
  ConnectMessageBases(settings);
  run.home_directory = FindHomeDirectory();
  LogInit("KVN ", "NUL", "!");
  TimeZoneFromEnvironment();
  DetectMultitasker();

  run.console.Print(kBanner);
  std::vector<std::string> args(argv + 1, argv + argc);
  run.arguments = args;
  ParseCommandLine(args, &run.options, run.console);
  RefreshClock(run);

  RunRouter(settings, MutableRoutes(), run);
}
