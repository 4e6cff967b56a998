// fexo's exit routine. See fexo_exit.h.
#include "outtool/fexo_exit.h"

#include <cstdio>
#include <cstdlib>

#include "common/platform/platform.h"
#include "outtool/fexo_busy.h"
#include "outtool/fexo_console.h"

namespace kv {

// Ends the program: FexoExit prints the message and detail, touches the rescan file, releases the
// busy flag and leaves with the given code. Usage, ADDR and FILE do not touch the file. A failed
// touch prints a line but leaves the exit code unchanged.
bool TouchRescanFile(const FexoSettings& settings) {
  switch (settings.command) {
    case FexoCommand::kUsage:
    case FexoCommand::kAddr:
    case FexoCommand::kFile:
      return true;
    default:
      break;
  }
  if (settings.rescan.empty()) return true;
  platform::FileHandle handle;
  if (platform::Create(settings.rescan, platform::kModeReadWriteDenyNone, &handle) != 0) {
    FexoPrintLine("Can't touch rescan file " + settings.rescan);
    return false;
  }
  platform::Close(handle);
  return true;
}

void FexoExit(const FexoSettings& settings, int code, const std::string& message,
              const std::string& detail) {
  if (!message.empty()) FexoPrintLine(message);
  if (!detail.empty()) FexoPrintLine(detail);
  TouchRescanFile(settings);
  // Released by hand, because std::exit does not run the destructors of local objects.
  ReleaseBusyFlag();
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace kv
