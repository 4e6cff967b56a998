// Busy reports go to the console and the log separately, as every report of
// the router does.
#include "router/outbound/busy_report.h"

#include <string>

#include "common/log.h"
#include "router/config/settings.h"
#include "router/outbound/outbound_names.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {

void ReportBusy(RunState& run, uint16_t* code, const FidoAddress& busy_node) {
  if (*code != kOutboundBusy) return;
  const std::string address = FormatAddress(busy_node);
  run.console.Line(address + " is busy now");
  LogLine(kMarkNotable, "Busy " + address);
  run.totals.busy_nodes.insert(uint64_t{busy_node.zone} << 48 | uint64_t{busy_node.net} << 32 |
                               uint64_t{busy_node.node} << 16 | busy_node.point);
  run.RaiseExitLevelBusy();
  *code = kOutboundDone;
}

bool UseBusyFlags(const Settings& settings) { return settings.task_number != 0; }

int32_t BusyTaskNumber(const Settings& settings) { return settings.task_number; }

}  // namespace kv
