// The run of the router after start-up: configuration, the task semaphore,
// the event, repacking, polls, the area scans, cleanup and the event file.
#ifndef KV_ROUTER_MAIN_RUN_ROUTER_H_
#define KV_ROUTER_MAIN_RUN_ROUTER_H_

namespace kv {

// Connects the kludge-line parser to both message base kinds (start-up).
void ConnectMessageBases();

// Runs from the configuration to the end; never returns (ends through
// Terminate).
[[noreturn]] void RunRouter();

}  // namespace kv

#endif  // KV_ROUTER_MAIN_RUN_ROUTER_H_
