// The context of a mail run. See run_context.h.
#include "router/outbound/run_context.h"

namespace kv {

void RunContext::Gap() const {
  if (!run.console_header_shown) return;
  console.Line("");
  run.console_header_shown = false;
}

RunContext ProcessContext() {
  static RunJournal journal;
  static OutboundDirectories directories;
  static EventState event;
  return RunContext{GetSettings(), GetRoutes(), Run(), Run().console, journal, directories, event};
}

}  // namespace kv
