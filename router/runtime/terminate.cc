// The orderly end of the router. See terminate.h.
#include "router/runtime/terminate.h"

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace kv {
namespace {

void (*g_terminate_hook)() = nullptr;

}  // namespace

void SetTerminateHook(void (*hook)()) { g_terminate_hook = hook; }

void Terminate(const RunState& run, uint16_t code) {
  if (g_terminate_hook != nullptr) g_terminate_hook();
  LogLine(kMarkRun, "end");
  LogClose();
  // A node query takes no semaphore and leaves every one alone.
  if (run.task_number != 0 && !Options().node_query) ReleaseTaskSemaphore(run);
  platform::ExitProcess(run.exit_level > code ? run.exit_level : code);
}

}  // namespace kv
