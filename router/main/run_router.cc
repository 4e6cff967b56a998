// The run of the router after start-up: the configuration (which opens the
// real log, the nodelist index and reads the route file), the task
// semaphore, the current event, repacking, polls, the scans of the dynamic
// message base and of every netmail area, the repack flag, the outbound
// cleanup, the event file, and the closing of the index.
#include "router/main/run_router.h"

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/timezone.h"
#include "router/config/config_errors.h"
#include "router/config/config_reader.h"
#include "router/config/events.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/main/node_query.h"
#include "router/main/run_summary.h"
#include "router/msgbase/msg_base.h"
#include "router/nodeidx/node_index.h"
#include "router/outbound/cleanup.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/repack.h"
#include "router/outbound/run_journal.h"
#include "router/outbound/run_recovery.h"
#include "router/routing/area_scan.h"
#include "router/routing/generated_message.h"
#include "router/routing/polls.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"
#include "router/runtime/terminate.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

// A step that failed has printed and logged why; its code ends the run.
void EndIfFailed(RunState& run, uint16_t code) {
  if (code != kExitOk) Terminate(run, code);
}

void ScanDynamicMail(const RunContext& context) {
  context.console.Line("");
  context.console.Line("Scanning dynamic mail ...");
  context.run.console_header_shown = true;
  LogLine(kMarkStep, "Scanning dynamic mail ...");
  ScanArea(context, DynamicArea(context.settings), true);
}

void ScanNetmailAreas(const RunContext& context) {
  for (const NetmailArea& area : context.settings.netmail_areas) {
    if (context.journal.Failure() != 0) return;
    if (!context.run.console_header_shown) context.console.Line("");
    const std::string header = "Scanning " + area.path + " ...";
    context.console.Line(header);
    context.run.console_header_shown = true;
    LogLine(kMarkStep, header);
    ScanArea(context, area, false);
  }
}

// The mail run proper, once the configuration is read.
void RunMail(const RunContext& context) {
  EndIfFailed(context.run,
              CheckOutbound(context.settings, context.run, ConfigurationPath(context.run)));
  // Like the dynamic base, a state directory is made when missing: without
  // it the run journal could not be kept.
  if (!context.settings.state_dir.empty()) MakePath(context.settings.state_dir);
  EndIfFailed(context.run, AcquireTaskSemaphore(context.run));
  context.event.Select(context.settings, context.routes, context.run);
  LogLine(kMarkDebug, "TZ=" + TimeZoneText());
  PrepareDynamicBase(context);
  SetTerminateHook([&journal = context.journal] { journal.Close(); });
  if (const uint16_t rc = RecoverInterruptedRuns(context); rc != 0) {
    // Without a journal a cut-off run could lose or double mail.
    ReportWriteFailure(context.run, context.journal.Path(), rc);
    ReportWriteFailureText(context.run, "No mail is moved while the run journal cannot be written",
                           false);
    Terminate(context.run, kExitWriteError);
  }
  EndIfFailed(context.run, RepackIfNeeded(context));
  MakePolls(context);
  if (context.run.scan_dynamic_mail) ScanDynamicMail(context);
  ScanNetmailAreas(context);
  if (context.run.dynamic_rescan) {
    context.run.dynamic_mail_pending = false;
    ScanDynamicMail(context);
  }
  MakeRepackFlag(context);
  KillEmptyOutbounds(context);
  context.event.WriteFile(context.settings, context.run);
}

void CloseNodelistIndex(const RunContext& context) {
  const uint16_t rc = CloseIndex();
  if (rc == 0) return;
  const std::string text = "Nodelist processing error " + std::to_string(rc);
  context.console.Line(text + kBell);
  LogLine(kMarkError, text);
  Terminate(context.run, kExitNodelist);
}

}  // namespace

void ConnectMessageBases(const Settings& settings) { ConnectKludgeParser(settings); }

void RunRouter(Settings& settings, RouteSet& routes, RunState& run) {
  run.started_ms = platform::MonotonicMs();
  InitMessageSerial(run);
  SetIndexOpener(
      [](const std::string& directory, int32_t max_age_seconds, bool small_memory) {
        IndexOptions options;
        options.directory = directory;
        options.max_age_seconds = max_age_seconds;
        options.small_memory = small_memory;
        return OpenIndex(options);
      },
      OpenIndexFailure);
  EndIfFailed(run, ReadConfiguration(ConfigContext{settings, run, routes}));
  MsgBaseOptions msg_options;
  msg_options.debug_dump = settings.debug_dump;
  msg_options.fido_route_no_kludge = settings.fido_route_no_kludge;
  MsgBase::SetOptions(msg_options);
  SetPacketBufferSize(settings.small_memory ? kSmallPacketBufferSize : kPacketBufferSize);
  // The run ends through Terminate, whose hook closes the journal.
  RunJournal journal;
  OutboundDirectories directories;
  EventState event;
  const RunContext context{settings, routes, run, run.console, journal, directories, event};
  if (run.options.node_query) {
    NodeQuery(context);
  } else {
    RunMail(context);
  }
  CloseNodelistIndex(context);
  if (run.options.node_query) {
    context.console.Line("");
  } else {
    ReportSummary(context);
  }
  context.console.Line("Done.");
  context.console.Line("");
  Terminate(context.run, kExitOk);
}

}  // namespace kv
