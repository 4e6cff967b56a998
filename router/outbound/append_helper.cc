// Test helper: attaches `count` files to 2:5030/1 in the outbound `root`
// without busy flags, so that several copies run at once show whether flow
// file appends of concurrent programs keep every line. Exits with the number
// of failed attaches.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "router/config/settings.h"
#include "router/outbound/flow_files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: append_helper root tag count\n");
    return 100;
  }
  kv::Settings settings;
  settings.task_number = 0;
  kv::RunState run;
  kv::RunJournal journal;  // never opened: the helper keeps none
  kv::OutboundDirectories directories;
  kv::EventState event;
  const kv::RouteSet routes;
  const kv::RunContext context{settings, routes, run, run.console, journal, directories, event};
  const std::string root = argv[1];
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::string file = "/files/" + tag + "_" + std::to_string(i) + ".zip";
    if (kv::AttachFile(context, {2, 5020, 1, 0}, {2, 5030, 1, 0}, file, kv::Flavour::kNormal, false,
                       false, root, "", false) != 0) {
      ++failures;
    }
  }
  return failures;
}
