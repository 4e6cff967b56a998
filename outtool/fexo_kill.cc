// POLL and KILL: an empty flow file makes the mailer call the node; KILL
// deletes the node's flow file, netmail packet or request file.
#include <string>

#include "common/files.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

// Deletes one file and says so; a failure is reported, not fatal.
void DeleteAndReport(const std::string& name) {
  std::string shown = NameOnDisk(name);
  if (DeleteFileRetry(shown) == 0) {
    FexoPrintLine("File " + shown + " deleted");
  } else {
    FexoPrintLine("Can't delete file " + shown);
  }
}

}  // namespace

FexoStatus CreatePoll(const FexoSettings& settings, const std::string& base,
                      const std::string& text) {
  std::string flow = FlowFileName(base, settings.to_flavour);
  if (TouchForAppend(flow) != 0) return FexoStop(kFexoIoError, "Can't open file " + flow);
  if (settings.rest_poll) {
    std::string backup = BackupFileName(base, settings);
    if (TouchForAppend(backup) != 0) return FexoStop(kFexoIoError, "Can't open file " + backup);
  }
  FexoPrintLine("Poll for address " + text + " created");
  return FexoContinue();
}

FexoStatus KillMail(const FexoSettings& settings, const std::string& base,
                    const std::string& text) {
  if (settings.netmail) {
    DeleteAndReport(PacketFileName(base, settings.to_flavour, settings.direct_to));
    return FexoContinue();
  }
  if (settings.request) {
    DeleteAndReport(RequestFileName(base));
    if (settings.recover) DeleteAndReport(BackupFileName(base, settings));
    if (!settings.flavour_given) return FexoContinue();
  }
  DeleteAndReport(FlowFileName(base, settings.to_flavour));
  return FexoContinue();
}

}  // namespace kv
