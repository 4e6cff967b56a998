// What reading the configuration and the route file works on: the settings
// and routes being filled in, and the run they are read for (its home
// directory, clock, options, task number and console). The reader gets it
// from main, so a test or a fuzzer may read into settings of its own.
#ifndef KV_ROUTER_CONFIG_CONFIG_CONTEXT_H_
#define KV_ROUTER_CONFIG_CONFIG_CONTEXT_H_

#include "router/config/settings.h"
#include "router/runtime/run_state.h"

namespace kv {

struct ConfigContext {
  Settings& settings;  // filled in as the lines are read
  RunState& run;       // home directory, clock and console of the run
  RouteSet& routes;    // filled in from the route file
};

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_CONFIG_CONTEXT_H_
