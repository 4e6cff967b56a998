// The scan loop over one area. A *.MSG area with a number past 2^31 - 1 is
// renumbered and scanned again from the start.
#include "router/routing/area_scan.h"

#include <string>

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/config/events.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/commit_batch.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/run_journal.h"
#include "router/routing/generated_message.h"
#include "router/routing/scan_state.h"
#include "router/routing/statistics.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

// Shared by the parser hooks, which write it, and the scan, which reads it through scan.info. It
// has room for one message's facts, so messages have to be processed one after another.
KludgeInfo scan_kludges;

uint16_t OpenBase(ScanState& scan) {
  const Settings& s = scan.context.settings;
  if (scan.area->kind == AreaKind::kJam) {
    scan.base = std::make_unique<JamBase>();
    scan.base->SetPath(scan.area->path);
    return scan.base->OpenArea();
  }
  auto msg = std::make_unique<MsgBase>();
  msg->SetDefaultZone(s.addresses.empty() ? 0 : s.addresses.front().zone);
  msg->SetPath(scan.area->path);
  // Taken before the move, which leaves msg null.
  scan.msg = msg.get();
  scan.base = std::move(msg);
  // Fast rescan skips files older than the previous run of the same day.
  return scan.dynamic ? scan.msg->OpenArea()
                      : scan.msg->OpenAreaSince(scan.context.event.FastRescanTime());
}

// Runs one pass over the area, and another after each successful renumbering. When the area failed
// to open, scan.code is already set and no message is read.
void ScanMessages(ScanState& scan) {
  while (true) {
    if (scan.code == 0) {
      scan.base->SetAreaKind(kAreaNetmail);
      // After a renumbering this goes back to the lowest number, since the old position no longer
      // fits the files.
      scan.base->SeekFrom(1);
    }
    LogLine(kMarkDebug, "Message base opened");
    while (scan.code == 0 && scan.base->MessageFound()) {
      ProcessMessage(scan);
      LogLine(kMarkDebug, "So, let's go to next msg");
      if (scan.batch->Due()) scan.batch->Flush();
      // Without its journal no mail moves: the scan ends here.
      if (scan.context.journal.Failure() != 0) break;
      scan.base->NextMessage();
    }
    // Pending work goes out before Renumber can change the message numbers. The journal is tested
    // again afterwards because this flush may be what made it fail.
    scan.batch->Flush();
    if (scan.context.journal.Failure() != 0) return;
    if (scan.code == kDynamicBaseError) {
      scan.context.console.Line(std::string("Error in dynamic message base") + kBell);
      LogLine(kMarkError, "Error in dynamic message base");
      const GeneratedFailure& failure = scan.generated_failure;
      ReportWriteFailure(scan.context.run, failure.file, failure.code);
      // The failure has been reported with its own file and code. Clearing the code lets ScanArea
      // close the base normally and keeps it from adding a second "Error N in" line.
      scan.code = 0;
    }
    LogLine(kMarkDebug, "Message base scanning completed");
    // A JAM area leaves here, as scan.msg is set for *.MSG areas only.
    if (scan.code != 0 || scan.msg == nullptr || !scan.msg->RenumberNeeded()) return;
    scan.context.console.Line("Renumbering message base ...");
    LogLine(kMarkRun, "Renumbering message base ...");
    scan.msg->Renumber();
    // Only a completed renumbering starts another pass; a failed one falls through to the return,
    // so the loop cannot repeat on the same numbers.
    if (scan.msg->RenumberDone()) continue;
    if (scan.msg->TooManyMessages()) {
      scan.context.console.Line(std::string("Too many messages") + kBell);
      LogLine(kMarkError, "Too many messages");
    }
    return;
  }
}

void ReportStatistics(const RunContext& context, const std::string& text) {
  context.Gap();
  context.console.Line(text);
  LogLine(kMarkError, text);
}

// Failures are reported and the scan goes on; a foreign file is still counted in.
void OpenAreaStatistics(const RunContext& context, const NetmailArea& area, StatisticsFile& stats) {
  const Settings& s = context.settings;
  const FidoAddress main = s.addresses.empty() ? FidoAddress{} : s.addresses.front();
  const int code = stats.Open(area.stat_file, main, true);
  if (code == kStatForeignAddress) {
    ReportStatistics(context, "Wrong main address in statistics file " + area.stat_file);
  } else if (code != 0) {
    ReportStatistics(context, "Can't open statistics file " + area.stat_file);
  }
}

// The line under "Error N in AREA" when the area could not be opened:
// which file or directory, and the system's reason, taken at once.
std::string OpenFailureText(const ScanState& scan) {
  std::string file = scan.area->path;
  uint16_t code = scan.code;
  if (code == kMsgAreaMissing) {
    platform::DirEntry entry;
    // kMsgAreaMissing is the base's own code and carries no system reason, so the directory is
    // looked up again to get one. If that lookup now succeeds, "path not found" stands in, as
    // kDosOk would explain nothing.
    code = platform::GetEntry(file, &entry);
    if (code == platform::kDosOk) code = platform::kDosPathNotFound;
  } else if (scan.base && !scan.base->FailedFile().empty()) {
    file = scan.base->FailedFile();
  }
  const std::string why = code == kJamDamaged ? "damaged or cut short" : platform::ErrorText(code);
  return "Can't open " + file + ": " + why;
}

// The same for a failure while messages were processed: the outbound
// directories; other failures were reported with their file already.
std::string ProcessingFailureText(const RunContext& context, uint16_t code) {
  if (code != kOutboundNoPacketDir && code != kOutboundNoFlowDir && code != kOutboundNoBoxDir) {
    // Empty tells ScanArea to print no second line.
    return "";
  }
  const DirectoryFailure& failure = context.directories.LastFailure();
  return "Can't create directory " + failure.path + ": " + failure.reason;
}

}  // namespace

void ConnectKludgeParser(const Settings& settings) {
  const KludgeHook parse = [&settings](const std::string& line) {
    // The options are built anew for each line, so a changed setting counts from the next kludge
    // on. The captured Settings object has to outlive both hooks.
    KludgeOptions options;
    options.check_loops = settings.check_loops;
    options.own_addresses = &settings.addresses;
    ParseKludge(line, options, &scan_kludges);
  };
  MsgBase::SetKludgeHook(parse);
  JamBase::SetKludgeHook(parse);
}

KludgeInfo& ScanKludges() { return scan_kludges; }

void ScanArea(const RunContext& context, const NetmailArea& area, bool dynamic) {
  LogLine(kMarkDebug, "Entry ScanArea");
  ScanState scan{context};
  PendingBatch batch(context);
  // The batch is borrowed by pointer. Being declared after scan, it is destroyed first, while the
  // scan state still exists.
  scan.batch = &batch;
  scan.area = &area;
  scan.dynamic = dynamic;
  scan.info = &scan_kludges;
  scan.code = OpenBase(scan);
  // The reason is taken now, before later calls can change what the failed base or the system
  // would report.
  std::string reason = scan.code != 0 ? OpenFailureText(scan) : "";
  LogLine(kMarkDebug, "Message base memory allocated");
  if (scan.code == 0) OpenAreaStatistics(context, area, scan.statistics);
  ScanMessages(scan);
  batch.Flush();
  const uint16_t stat_error = scan.statistics.Close();
  if (stat_error != 0) {
    ReportStatistics(
        context, "Error " + std::to_string(stat_error) + " in statistics file " + area.stat_file);
  }
  // Only a scan without error closes the base explicitly. A failed close becomes the area's error,
  // with its reason set here so that the processing text below is not consulted.
  if (scan.code == 0 && scan.base) {
    scan.code = scan.base->CloseArea();
    if (scan.code != 0) reason = "Can't close " + area.path + ": " + platform::ErrorText(scan.code);
  }
  LogLine(kMarkDebug, "Message base closed");
  if (scan.code == 0) scan.base.reset();
  LogLine(kMarkDebug, "Message base memory deallocated");
  if (scan.code != 0) {
    const std::string text = "Error " + std::to_string(scan.code) + " in " + area.path;
    context.console.Line(text + kBell);
    LogLine(kMarkError, text);
    // Still empty means that neither opening nor closing failed, so the code came from processing
    // messages.
    if (reason.empty()) reason = ProcessingFailureText(context, scan.code);
    if (!reason.empty()) {
      context.console.Line(reason);
      LogLine(kMarkError, reason);
    }
    // Mail of the area is left where it was; the next run tries again.
    context.run.RaiseExitLevel(kExitWriteError);
  }
}

NetmailArea DynamicArea(const Settings& settings) {
  NetmailArea area;
  // Any kind but kJam makes OpenBase create a MsgBase. The caller still has to pass dynamic as
  // true to ScanArea; the area itself does not carry that fact.
  area.kind = AreaKind::kFido;
  area.path = settings.dynamic_path;
  return area;
}

}  // namespace kv
