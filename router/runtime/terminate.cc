// The orderly end of the router. See terminate.h.
#include "router/runtime/terminate.h"

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace kv {
namespace {

// The process ends once, so its end has one hook.
std::function<void()>& TerminateHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void SetTerminateHook(std::function<void()> hook) { TerminateHook() = std::move(hook); }

void Terminate(RunState& run, uint16_t code) {
  if (TerminateHook()) TerminateHook()();
  LogLine(kMarkRun, "end");
  LogClose();
  // A node query takes no semaphore and leaves every one alone.
  if (run.task_number != 0 && !run.options.node_query) ReleaseTaskSemaphore(run);
  platform::ExitProcess(run.exit_level > code ? run.exit_level : code);
}

}  // namespace kv
