// korvane, the netmail router: start-up of the process (fatal handler,
// sharing mode, home directory, an early log), banner and command line,
// then the run.
#include <cstdio>
#include <string>
#include <vector>

#include "common/console_charset.h"
#include "common/files.h"
#include "common/log.h"
#include "common/long_options.h"
#include "common/multitask.h"
#include "common/platform/platform.h"
#include "common/timezone.h"
#include "router/main/command_line.h"
#include "router/main/run_router.h"
#include "router/main/runtime.h"

namespace {

constexpr char kBanner[] = "\nKorvane 0.46/beta\n\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kv;
  SetUpConsole();
  switch (FindLongOption(argc, argv)) {
    case LongOption::kHelp:
      std::printf("%s%s", kBanner, UsageText().c_str());
      return 0;
    case LongOption::kVersion:
      std::printf("korvane 0.46/beta\n");
      return 0;
    case LongOption::kNone:
      break;
  }
  InstallFatalErrorHandler();
  Run() = RunState{};
  SeedRandom();
  SetDefaultOpenMode(platform::kModeReadDenyWrite);
  ConnectMessageBases();
  SetHomeDirectory(FindHomeDirectory());
  LogInit("KVN ", "NUL", "!");
  TimeZoneFromEnvironment();
  DetectMultitasker();

  std::printf("%s", kBanner);
  std::vector<std::string> args(argv + 1, argv + argc);
  Run().arguments = args;
  ParseCommandLine(args, &Options());
  RefreshClock();

  RunRouter();
}
