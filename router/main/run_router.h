// The run of the router after start-up: configuration, the task semaphore,
// the event, repacking, polls, the area scans, cleanup and the event file.
#ifndef KV_ROUTER_MAIN_RUN_ROUTER_H_
#define KV_ROUTER_MAIN_RUN_ROUTER_H_

#include "router/config/settings.h"
#include "router/runtime/run_state.h"

namespace kv {

// Connects the kludge-line parser to both message base kinds (start-up),
// judging by `settings`, which are read later.
void ConnectMessageBases(const Settings& settings);

// Runs from the configuration (read into `settings` and `routes`) to the
// end of `run`; never returns (ends through Terminate).
[[noreturn]] void RunRouter(Settings& settings, RouteSet& routes, RunState& run);

}  // namespace kv

#endif  // KV_ROUTER_MAIN_RUN_ROUTER_H_
