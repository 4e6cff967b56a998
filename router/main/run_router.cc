// The run of the router after start-up. The configuration, event, message
// base, outbound and routing modules hook into the marked places as they
// come; until the configuration reader exists the task number comes from
// /T alone (TASKNUMBER's default 1 otherwise) and the log stays "NUL".
#include "router/main/run_router.h"

#include <cstdio>

#include "router/config/config_reader.h"
#include "router/config/startup.h"
#include "router/main/runtime.h"
#include "router/nodeidx/node_index.h"

namespace kv {

void ConnectMessageBases() {
  // The message base modules register the kludge parser here.
}

void RunRouter() {
  SetIndexOpener([](const std::string& directory, int32_t max_age_seconds, bool small_memory) {
    IndexOptions options;
    options.directory = directory;
    options.max_age_seconds = max_age_seconds;
    options.small_memory = small_memory;
    return OpenIndex(options);
  });
  ReadConfiguration();

  // The node query (/#) ends the run after the configuration.

  AcquireTaskSemaphore();

  // Event selection, repacking, polls, dynamic mail, the NETMAIL areas, the
  // repack flag, empty outbound cleanup, the event file, closing the index.

  std::printf("\nDone.\n\n");
  Terminate(kExitOk);
}

}  // namespace kv
