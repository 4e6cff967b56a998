// The empty console line between a scan header and what follows it.
#ifndef KV_ROUTER_RUNTIME_CONSOLE_GAP_H_
#define KV_ROUTER_RUNTIME_CONSOLE_GAP_H_

namespace kv {

struct RunState;

// One empty console line when the header flag is set; clears it.
void ConsoleGap(RunState& run);

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_CONSOLE_GAP_H_
