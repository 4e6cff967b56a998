// The run sequence after the configuration. Events, repacking, polls, the
// empty outbound cleanup and the node query are not part of the router yet;
// each has its named place below, doing nothing, so that it slots in
// without moving anything else.
#include "router/routing/mail_run.h"

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/timezone.h"
#include "router/config/settings.h"
#include "router/main/runtime.h"
#include "router/nodeidx/node_index.h"
#include "router/routing/area_scan.h"
#include "router/routing/console.h"

namespace kv {
namespace {

// Not yet: the node query answers /# and ends the run after the index closes.
void NodeQuery() {}
// Not yet: no event is current and the event file is neither read nor written.
void SelectEvent() {}
void WriteEventFile() {}
// What the previous run's event file said about mail left for busy nodes.
bool PreviousRunLeftDynamicMail() { return false; }
// Not yet: repacking of outbound mail after changes of routing or nodelist.
void CheckRepack() {}
// Not yet: polls of the current event.
void WritePolls() {}
// Not yet: removal of empty outbound directories.
void CleanEmptyOutbounds() {}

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

void MakeRepackFlag() {
  if (!GetSettings().create_repack_flag || !Run().repacked) return;
  (void)WriteBlock(HomeDirectory() + "KORREPCK." + TaskExtension(), nullptr, 0);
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

void RunMail() {
  if (Options().node_query) {
    NodeQuery();
  } else {
    AcquireTaskSemaphore();
    SelectEvent();
    LogLine(kMarkDebug, "TZ=" + TimeZoneText());
    Run().scan_dynamic_mail = PreviousRunLeftDynamicMail();
    (void)MakePath(GetSettings().dynamic_path);
    CheckRepack();
    WritePolls();
    if (Run().scan_dynamic_mail) ScanDynamicMail();
    ScanNetmailAreas();
    if (Run().dynamic_rescan) {
      Run().dynamic_mail_pending = false;
      ScanDynamicMail();
    }
    MakeRepackFlag();
    CleanEmptyOutbounds();
    WriteEventFile();
  }
  CloseNodelistIndex();
  ConsoleLine("");
  ConsoleLine("Done.");
  ConsoleLine("");
  Terminate(kExitOk);
}

}  // namespace kv
