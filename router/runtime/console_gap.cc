// The console gap. See console_gap.h.
#include "router/runtime/console_gap.h"

#include <cstdio>

#include "router/runtime/run_state.h"

namespace kv {

void ConsoleGap() {
  if (!Run().console_header_shown) return;
  std::printf("\n");
  Run().console_header_shown = false;
}

}  // namespace kv
