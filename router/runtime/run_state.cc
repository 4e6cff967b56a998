// The router's run state. See run_state.h.
#include "router/runtime/run_state.h"

namespace kv {

RunState& Run() {
  static RunState state;
  return state;
}

void RunState::RaiseExitLevel(uint16_t level) {
  // The summary's error count and the exit code must agree: a run that
  // counts errors never exits below 3.
  if (level >= kExitWriteError) ++totals.errors;
  if (exit_level < level) exit_level = level;
}

}  // namespace kv
