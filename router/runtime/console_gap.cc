// The console gap. See console_gap.h.
#include "router/runtime/console_gap.h"

#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {

void ConsoleGap(RunState& run) {
  if (!run.console_header_shown) return;
  run.console.Line("");
  run.console_header_shown = false;
}

}  // namespace kv
