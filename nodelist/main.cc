// tamreld, the nodelist compiler: reads Tamrel.cfg and the command line,
// and compiles the configured nodelists and override lists into the index
// files NODEF.KVN and NODEX.KVN that the router reads.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/console_charset.h"
#include "common/long_options.h"
#include "common/multitask.h"
#include "common/platform/platform.h"
#include "common/timezone.h"
#include "nodelist/command_line.h"
#include "nodelist/compiler.h"
#include "nodelist/compiler_config.h"
#include "nodelist/fatal_stop.h"

namespace {

std::string ProgramDirectory() {
  std::string exe = kv::platform::ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// The read buffer is the one large allocation of a run.
void CheckMemory() {
  char* probe = new (std::nothrow) char[kv::kReadPieceSize];
  if (probe == nullptr)
    kv::Stop(kv::kExitMemory, "Not enough memory (0, " + std::to_string(kv::kReadPieceSize) + ")");
  delete[] probe;
}


constexpr char kBanner[] = "Tamrel/DOS 0.36/beta \xFE Korvane nodelist compiler \xFE\n\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kv;
  SetUpConsole();
  switch (FindLongOption(argc, argv)) {
    case LongOption::kHelp:
      std::printf("%s", kBanner);
      PrintUsage();
      return 0;
    case LongOption::kVersion:
      std::printf("tamreld 0.36/beta\n");
      return 0;
    case LongOption::kNone:
      break;
  }
  platform::ReportFileSizeLimitAsError();
  // Stamps are packed in the zone korvane reads from the same environment.
  TimeZoneFromEnvironment();
  DetectMultitasker();
  std::printf("%s", kBanner);
  CheckMemory();
  CompilerSettings settings;
  StopRequest stop = ReadCompilerConfig(ProgramDirectory(), &settings);
  if (stop.set) Stop(stop);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    stop = ApplyCommandLine(args, &settings);
    if (stop.set) Stop(stop);
  }
  if (!settings.forced) {
    stop = CheckAlreadyCompiled(settings);
    if (stop.set) Stop(stop);
  }
  NodelistCompiler compiler(settings);
  stop = compiler.CompileNodelists();
  if (stop.set) Stop(stop);
  stop = compiler.WriteBossIndex();
  if (stop.set) Stop(stop);
  Stop(kExitDone, "Done.");
}
