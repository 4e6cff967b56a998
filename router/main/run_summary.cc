// The summary of a mail run. See run_summary.h.
#include "router/main/run_summary.h"

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/runtime/console.h"

namespace kv {

std::string SummaryText(const RunTotals& totals, int64_t elapsed_ms) {
  if (elapsed_ms < 0) elapsed_ms = 0;
  const int64_t hundredths = (elapsed_ms + 5) / 10;
  std::string fraction = std::to_string(hundredths % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return "Summary: packed " + std::to_string(totals.packed) + ", bounced " +
         std::to_string(totals.bounced) + ", receipts " + std::to_string(totals.receipts) +
         ", busy nodes " + std::to_string(totals.busy_nodes.size()) + ", errors " +
         std::to_string(totals.errors) + ", time " + std::to_string(hundredths / 100) + "." + fraction +
         " s";
}

void ReportSummary(const RunContext& context) {
  const std::string text = SummaryText(context.run.totals, platform::MonotonicMs() - context.run.started_ms);
  context.console.Line("");
  context.console.Line(text);
  LogLine(kMarkRun, text);
}

}  // namespace kv
