// The console gap. See console_gap.h.
#include "router/runtime/console_gap.h"

#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {

void ConsoleGap() {
  if (!Run().console_header_shown) return;
  ConsoleLine("");
  Run().console_header_shown = false;
}

}  // namespace kv
