// The single orderly end of the router. Only the program calls it; library
// code returns its exit code instead.
#ifndef KV_ROUTER_RUNTIME_TERMINATE_H_
#define KV_ROUTER_RUNTIME_TERMINATE_H_

#include <cstdint>
#include <functional>

#include "router/runtime/exit_codes.h"

namespace kv {

struct RunState;

// Logs "+" "end", closes the log, deletes the task semaphore when the
// run's task number is not 0 (errors ignored; a node query leaves
// semaphores alone, and one a live task of the same number holds is kept),
// and exits with max(run.exit_level, code).
[[noreturn]] void Terminate(RunState& run, uint16_t code);

// Called first by Terminate: the run closes its journal there. The process
// ends once, so there is one hook.
void SetTerminateHook(std::function<void()> hook);

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_TERMINATE_H_
