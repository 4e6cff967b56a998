// The report of a busy node: a busy node is not an error, it is printed,
// logged and raises the exit level to 2.
#ifndef KV_ROUTER_OUTBOUND_BUSY_REPORT_H_
#define KV_ROUTER_OUTBOUND_BUSY_REPORT_H_

#include <cstdint>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/runtime/run_state.h"

namespace kv {

// When *code is 700: prints `busy_node` + " is busy now", logs "Busy " +
// address with "*", raises the exit level to 2 and sets *code to 0. Any
// other code is left alone.
void ReportBusy(RunState& run, uint16_t* code, const FidoAddress& busy_node);

// Whether busy flags are taken at all (task number not 0), and the task
// number written into them.
bool UseBusyFlags(const Settings& settings);
int32_t BusyTaskNumber(const Settings& settings);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_BUSY_REPORT_H_
