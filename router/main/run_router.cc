// The run of the router after start-up: the configuration (which opens the
// real log, the nodelist index and reads the route file), then the mail run
// of the routing engine, which ends the program.
#include "router/main/run_router.h"

#include "router/config/config_reader.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/main/runtime.h"
#include "router/msgbase/msg_base.h"
#include "router/nodeidx/node_index.h"
#include "router/routing/area_scan.h"
#include "router/routing/generated_message.h"
#include "router/routing/mail_run.h"

namespace kv {

void ConnectMessageBases() { ConnectKludgeParser(); }

void RunRouter() {
  InitMessageSerial();
  SetIndexOpener([](const std::string& directory, int32_t max_age_seconds, bool small_memory) {
    IndexOptions options;
    options.directory = directory;
    options.max_age_seconds = max_age_seconds;
    options.small_memory = small_memory;
    return OpenIndex(options);
  });
  ReadConfiguration();
  MsgBaseOptions msg_options;
  msg_options.debug_dump = GetSettings().debug_dump;
  msg_options.fido_route_no_kludge = GetSettings().fido_route_no_kludge;
  MsgBase::SetOptions(msg_options);
  RunMail();
}

}  // namespace kv
