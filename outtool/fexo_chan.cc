// CHAN: moves a node's mail from one flavour to another. A packet is
// renamed, never merged into one that exists; flow file lines are appended
// to the other flavour's flow file (fexo_flow_move.h). A move that an
// earlier CHAN left unfinished is finished before anything else.
#include <string>

#include "common/files.h"
#include "common/platform/platform.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_flow_move.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

// Why the packet could not be renamed; DOS says "access denied" when the
// new name is taken.
std::string RenameFailure(uint16_t code, const std::string& to) {
  if (FileExists(to)) return NameOnDisk(to) + " exists";
  return FailureReason(code, to);
}

}  // namespace

FexoStatus ChangeFlavour(const FexoSettings& settings, const std::string& base,
                         const std::string& text) {
  const std::string& a = settings.from_flavour;
  const std::string& b = settings.to_flavour;
  std::string packet_a = NameOnDisk(PacketFileName(base, a, settings.direct_from));
  std::string packet_b = PacketFileName(base, b, settings.direct_to);
  for (const std::string& flavour : {a, b}) {
    FexoStatus status = RecoverStoppedMove(FlowFileName(base, flavour));
    if (status.stop) return status;
  }
  std::string flow_a = NameOnDisk(FlowFileName(base, a));
  std::string flow_b = FlowFileName(base, b);
  bool have_packet = FileExists(packet_a);
  bool have_flow = FileExists(flow_a);
  std::string words = FlavourWord(a, settings.direct_from) + " to " +
                      FlavourWord(b, settings.direct_to) + " for address " + text;
  if (!have_packet && !have_flow) {
    FexoPrintLine("Nothing for change from " + words);
    return FexoContinue();
  }
  FexoStatus packet_failure;
  if (have_packet) {
    const uint16_t rc = platform::Rename(packet_a, packet_b);
    FexoPrintLine(std::string(rc == 0 ? "Change " : "Can't change ") + "netmail from " + words);
    if (rc != 0) {
      packet_failure = FexoStop(kFexoIoError, "Can't rename " + packet_a + " to " + packet_b +
                                                  ": " + RenameFailure(rc, packet_b));
    }
  }
  // The attaches move even when the packet could not.
  if (have_flow) {
    FexoStatus status = MoveFlowLines(flow_a, flow_b);
    if (status.stop) return status;
    FexoPrintLine("Change attach from " + FlavourWord(a, false) + " to " + FlavourWord(b, false) +
                  " for address " + text);
  }
  return packet_failure;
}

}  // namespace kv
