// What one mail run of the router works with: its settings and routes, its
// run state, its console, its journal, the outbound directories it made and
// its current event.
// RunRouter builds it once and hands it to each step (the area scans,
// message processing, packing, repacking, polls and cleanup), so that what
// a step reads and changes shows in its signature.
#ifndef KV_ROUTER_OUTBOUND_RUN_CONTEXT_H_
#define KV_ROUTER_OUTBOUND_RUN_CONTEXT_H_

#include "router/config/events.h"
#include "router/config/settings.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/run_journal.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {

struct RunContext {
  const Settings& settings;
  const RouteSet& routes;
  RunState& run;
  Console& console;
  RunJournal& journal;
  OutboundDirectories& directories;  // made by this run, and the last that failed
  EventState& event;                 // the current event and the previous run's

  // One empty console line when a header was just shown; clears the flag.
  void Gap() const;
};

// A context over the process's settings, routes and run, with a journal,
// outbound directories and an event state of its own: for the tests'
// set-up. korvane's main builds its run's context itself.
RunContext ProcessContext();

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_RUN_CONTEXT_H_
