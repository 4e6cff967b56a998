// The line that ends a mail run on the console and in the log: what was
// packed, bounced and answered, how many nodes were busy, how many failures
// were reported and how long it all took, so that a run of thousands of
// messages can be judged without reading its lines.
#ifndef KV_ROUTER_MAIN_RUN_SUMMARY_H_
#define KV_ROUTER_MAIN_RUN_SUMMARY_H_

#include <cstdint>
#include <string>

#include "router/outbound/run_context.h"
#include "router/runtime/run_state.h"

namespace kv {

// "Summary: packed 3, bounced 1, receipts 0, busy nodes 1, errors 2,
// time 0.42 s"; errors are the failures that raised the exit code to 3 or
// more.
std::string SummaryText(const RunTotals& totals, int64_t elapsed_ms);

// Prints the summary of this run and logs it with "+".
void ReportSummary(const RunContext& context);

}  // namespace kv

#endif  // KV_ROUTER_MAIN_RUN_SUMMARY_H_
