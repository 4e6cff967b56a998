// The run of a per-node command over the addresses of the command line:
// base path, busy flag, the command, the flag released; and the dispatch of
// the commands that run once.
#include <string>

#include "outtool/fexo_busy.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

using NodeCommand = FexoStatus (*)(const FexoSettings&, const std::string&, const std::string&);

NodeCommand CommandFor(FexoCommand command) {
  switch (command) {
    case FexoCommand::kFreq:
      return RequestFiles;
    case FexoCommand::kPoll:
      return CreatePoll;
    case FexoCommand::kSend:
      return SendFiles;
    case FexoCommand::kKill:
      return KillMail;
    case FexoCommand::kChan:
      return ChangeFlavour;
    default:
      return nullptr;
  }
}

}  // namespace

FexoStatus RunFexoCommand(const FexoSettings& settings, int* code) {
  *code = kFexoOk;
  switch (settings.command) {
    case FexoCommand::kAddr:
      return ShowAddress(settings);
    case FexoCommand::kRest:
    case FexoCommand::kBack:
      if (!settings.recover) return FexoStop(kFexoConfigError, "Recover isn't enabled in config");
      return settings.command == FexoCommand::kRest ? RestoreRequests(settings)
                                                    : BackupRequests(settings);
    default:
      break;
  }
  NodeCommand run = CommandFor(settings.command);
  int busy = 0;
  bool refused = false;
  for (const FexoTarget& target : settings.targets) {
    // A zone with no outbound directory is that address's error alone.
    const std::string refusal = RefusedZoneText(settings, target.address);
    if (!refusal.empty()) {
      FexoPrintLine(refusal);
      refused = true;
      continue;
    }
    std::string base;
    FexoStatus status = FexoBasePath(settings, target.address, true, &base);
    if (status.stop) return status;
    if (settings.command == FexoCommand::kFile) {
      ShowFileNames(settings, base, target.text);
      continue;
    }
    bool free;
    status = TakeBusyFlag(settings, base, target.text, &free);
    if (status.stop) return status;
    if (!free) {
      ++busy;
      continue;
    }
    status = run(settings, base, target.text);
    if (status.stop) return status;
    ReleaseBusyFlag();
  }
  if (busy != 0) *code = kFexoBusyBase + busy;
  if (refused) *code = kFexoConfigError;
  return FexoContinue();
}

}  // namespace kv
