// The run of the router after start-up. The configuration, event, message
// base, outbound and routing modules hook into the marked places as they
// come; until the configuration reader exists the task number comes from
// /T alone (TASKNUMBER's default 1 otherwise) and the log stays "NUL".
#include "router/main/run_router.h"

#include <cstdio>

#include "router/main/runtime.h"

namespace kv {

void ConnectMessageBases() {
  // The message base modules register the kludge parser here.
}

void RunRouter() {
  RunState& run = Run();
  // Configuration (main file, log, nodelist index, route file). Until it is
  // read here, the command line decides the task number.
  run.task_number = Options().task_number >= 0 ? Options().task_number : 1;

  // The node query (/#) ends the run after the configuration.

  AcquireTaskSemaphore();

  // Event selection, repacking, polls, dynamic mail, the NETMAIL areas, the
  // repack flag, empty outbound cleanup, the event file, closing the index.

  std::printf("\nDone.\n\n");
  Terminate(kExitOk);
}

}  // namespace kv
