// What one mail run of the router works with: its settings, its run state
// and its console. RunRouter builds it once and hands it to each step (the
// area scans, message processing, packing, repacking, polls and cleanup),
// so that what a step reads and changes shows in its signature.
#ifndef KV_ROUTER_CONFIG_RUN_CONTEXT_H_
#define KV_ROUTER_CONFIG_RUN_CONTEXT_H_

#include "router/config/settings.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {

struct RunContext {
  const Settings& settings;
  RunState& run;
  Console& console;

  // One empty console line when a header was just shown; clears the flag.
  void Gap() const;
};

// The context of this process: the settings read, its run state and its
// console.
RunContext ProcessContext();

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_RUN_CONTEXT_H_
