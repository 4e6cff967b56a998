// CHAN: moves a node's mail from one flavour to another. A packet is
// renamed, never merged into one that exists; flow file lines are appended
// to the other flavour's flow file. The old flow file is first renamed
// aside, so that a line another program appends to it meanwhile lands
// either in the moved file or in a new flow file, never in a deleted one.
// When the move fails, the target loses what it got and the lines go back
// to the old flow file; a file left aside by a CHAN that was stopped is
// given back before anything else.
#include <string>

#include "common/files.h"
#include "common/platform/platform.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

// The name a flow file is moved aside to while its lines are moved.
std::string AsideName(const std::string& flow) { return flow.substr(0, flow.size() - 1) + "$"; }

// Gives the lines of the aside file back to `flow`: by renaming it back,
// or, when a new flow file appeared meanwhile, by appending them to it.
// Nothing is lost; the aside file is gone afterwards unless this fails.
FexoStatus PutBack(const std::string& aside, const std::string& flow) {
  if (platform::Rename(aside, flow) == 0) return FexoContinue();
  FexoLineReader reader;
  if (reader.Open(aside, platform::kModeReadDenyWrite) != 0) {
    return FexoStop(kFexoIoError, "Can't read from " + aside);
  }
  FexoAppender writer;
  if (writer.Open(flow) != 0) return FexoStop(kFexoIoError, "Can't write to " + flow);
  std::string line;
  while (reader.ReadLine(&line)) {
    if (writer.WriteLine(line) != 0) {
      writer.Rollback();
      return FexoStop(kFexoIoError, "Can't write to " + flow);
    }
  }
  if (reader.Error() != 0) {
    writer.Rollback();
    return FexoStop(kFexoIoError, "Can't read from " + aside);
  }
  if (writer.Close() != 0) return FexoStop(kFexoIoError, "Can't write to " + flow);
  reader.Close();
  if (DeleteFileRetry(aside) != 0) return FexoStop(kFexoIoError, "Can't delete file " + aside);
  return FexoContinue();
}

// An aside file left by a CHAN that was stopped goes back to its flow file
// first, so its attaches are seen again and the next CHAN is not blocked.
FexoStatus RecoverAside(const std::string& flow) {
  const std::string aside = AsideName(flow);
  if (!FileExists(aside)) return FexoContinue();
  return PutBack(NameOnDisk(aside), NameOnDisk(flow));
}

// Stops with `text`; the lines go back to the source, and the target loses
// what this move added, so no attach is lost or doubled.
FexoStatus FailMove(FexoAppender* writer, const std::string& moving, const std::string& from,
                    const std::string& text) {
  writer->Rollback();
  writer->Close();
  FexoStatus back = PutBack(moving, from);
  return back.stop ? back : FexoStop(kFexoIoError, text);
}

FexoStatus MoveFlowLines(const std::string& from, const std::string& to) {
  std::string moving = AsideName(from);
  if (platform::Rename(from, moving) != 0) {
    return FexoStop(kFexoIoError, "Can't read from " + from);
  }
  FexoLineReader reader;
  FexoAppender writer;
  // Deny-write: a writer that opened the old name before the rename must
  // finish before we read.
  if (reader.Open(moving, platform::kModeReadDenyWrite) != 0) {
    return FailMove(&writer, moving, from, "Can't read from " + from);
  }
  if (writer.Open(to) != 0) {
    reader.Close();
    return FailMove(&writer, moving, from, "Can't write to " + to);
  }
  std::string line;
  while (reader.ReadLine(&line)) {
    if (writer.WriteLine(line) != 0) {
      reader.Close();
      return FailMove(&writer, moving, from, "Can't write to " + to);
    }
  }
  if (reader.Error() != 0) {
    reader.Close();
    return FailMove(&writer, moving, from, "Can't read from " + from);
  }
  if (writer.Close() != 0) {
    reader.Close();
    return FailMove(&writer, moving, from, "Can't write to " + to);
  }
  reader.Close();
  if (DeleteFileRetry(moving) != 0) return FexoStop(kFexoIoError, "Can't delete file " + moving);
  return FexoContinue();
}

}  // namespace

FexoStatus ChangeFlavour(const FexoSettings& settings, const std::string& base,
                         const std::string& text) {
  const std::string& a = settings.from_flavour;
  const std::string& b = settings.to_flavour;
  std::string packet_a = NameOnDisk(PacketFileName(base, a, settings.direct_from));
  std::string packet_b = PacketFileName(base, b, settings.direct_to);
  for (const std::string& flavour : {a, b}) {
    FexoStatus status = RecoverAside(FlowFileName(base, flavour));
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
  if (have_packet) {
    bool moved = platform::Rename(packet_a, packet_b) == 0;
    FexoPrintLine(std::string(moved ? "Change " : "Can't change ") + "netmail from " + words);
  }
  if (have_flow) {
    FexoStatus status = MoveFlowLines(flow_a, flow_b);
    if (status.stop) return status;
    FexoPrintLine("Change attach from " + FlavourWord(a, false) + " to " + FlavourWord(b, false) +
                  " for address " + text);
  }
  return FexoContinue();
}

}  // namespace kv
