// tamreld, the nodelist compiler: reads Tamrel.cfg and the command line,
// and compiles the configured nodelists and override lists into the index
// files NODEF.KVN and NODEX.KVN that the router reads.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/multitask.h"
#include "common/platform/platform.h"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace kv;
  platform::ReportFileSizeLimitAsError();
  DetectMultitasker();
  std::printf("Tamrel/DOS 0.36/beta \xFE Korvane nodelist compiler \xFE\n\n");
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
