// The context of a mail run. See run_context.h.
#include "router/config/run_context.h"

namespace kv {

void RunContext::Gap() const {
  if (!run.console_header_shown) return;
  console.Line("");
  run.console_header_shown = false;
}

RunContext ProcessContext() { return RunContext{GetSettings(), Run(), Run().console}; }

}  // namespace kv
