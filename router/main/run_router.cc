// The run of the router after start-up: the configuration (which opens the
// real log, the nodelist index and reads the route file), the task
// semaphore, the current event, repacking, polls, the scans of the dynamic
// message base and of every netmail area, the repack flag, the outbound
// cleanup, the event file, and the closing of the index.
#include "router/main/run_router.h"

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/timezone.h"
#include "router/config/config_errors.h"
#include "router/config/config_reader.h"
#include "router/config/events.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/main/node_query.h"
#include "router/main/runtime.h"
#include "router/msgbase/msg_base.h"
#include "router/nodeidx/node_index.h"
#include "router/outbound/cleanup.h"
#include "router/outbound/polls.h"
#include "router/outbound/repack.h"
#include "router/outbound/run_journal.h"
#include "router/outbound/run_recovery.h"
#include "router/routing/area_scan.h"
#include "router/routing/console.h"
#include "router/routing/generated_message.h"

namespace kv {
namespace {

void ScanDynamicMail() {
  ConsoleLine("");
  ConsoleLine("Scanning dynamic mail ...");
  ConsoleHeaderShown() = true;
  LogLine(kMarkStep, "Scanning dynamic mail ...");
  ScanArea(DynamicArea(), true);
}

void ScanNetmailAreas() {
  for (const NetmailArea& area : GetSettings().netmail_areas) {
    if (!ConsoleHeaderShown()) ConsoleLine("");
    const std::string header = "Scanning " + area.path + " ...";
    ConsoleLine(header);
    ConsoleHeaderShown() = true;
    LogLine(kMarkStep, header);
    ScanArea(area, false);
  }
}

void CloseNodelistIndex() {
  const uint16_t rc = CloseIndex();
  if (rc == 0) return;
  const std::string text = "Nodelist processing error " + std::to_string(rc);
  ConsoleLine(text + kBell);
  LogLine(kMarkError, text);
  Terminate(kExitNodelist);
}

}  // namespace

void ConnectMessageBases() { ConnectKludgeParser(); }

void RunRouter() {
  InitMessageSerial();
  SetIndexOpener([](const std::string& directory, int32_t max_age_seconds, bool small_memory) {
    IndexOptions options;
    options.directory = directory;
    options.max_age_seconds = max_age_seconds;
    options.small_memory = small_memory;
    return OpenIndex(options);
  });
  ReadConfiguration();
  MsgBaseOptions msg_options;
  msg_options.debug_dump = GetSettings().debug_dump;
  msg_options.fido_route_no_kludge = GetSettings().fido_route_no_kludge;
  MsgBase::SetOptions(msg_options);
  if (Options().node_query) {
    NodeQuery();
  } else {
    CheckOutbound(ConfigurationPath());
    AcquireTaskSemaphore();
    SelectEvent();
    LogLine(kMarkDebug, "TZ=" + TimeZoneText());
    PrepareDynamicBase();
    SetTerminateHook(CloseRunJournal);
    RecoverInterruptedRuns();
    RepackIfNeeded();
    MakePolls();
    if (Run().scan_dynamic_mail) ScanDynamicMail();
    ScanNetmailAreas();
    if (Run().dynamic_rescan) {
      Run().dynamic_mail_pending = false;
      ScanDynamicMail();
    }
    MakeRepackFlag();
    KillEmptyOutbounds();
    WriteEventFile();
  }
  CloseNodelistIndex();
  ConsoleLine("");
  ConsoleLine("Done.");
  ConsoleLine("");
  Terminate(kExitOk);
}

}  // namespace kv
