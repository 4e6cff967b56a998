// The router's run state. See run_state.h.
#include "router/runtime/run_state.h"

namespace kv {

RunState& Run() {
  static RunState state;
  return state;
}

void RaiseExitLevel(uint16_t level) {
  if (Run().exit_level < level) Run().exit_level = level;
}

void RaiseExitLevelBusy() { RaiseExitLevel(kExitBusy); }

}  // namespace kv
