// The router's run state. See run_state.h.
#include "router/runtime/run_state.h"

namespace kv {

RunState& Run() {
  static RunState state;
  return state;
}

void RaiseExitLevel(uint16_t level) {
  // The summary's error count and the exit code must agree: a run that
  // counts errors never exits below 3.
  if (level >= kExitWriteError) ++Run().totals.errors;
  if (Run().exit_level < level) Run().exit_level = level;
}

void RaiseExitLevelBusy() { RaiseExitLevel(kExitBusy); }

}  // namespace kv
