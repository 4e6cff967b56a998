// A second writer for the sharing test: attaches numbered files to node
// 2:5020/1041 with the router's own flow file writer, as korvane does while
// fexo works on the same node.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "router/outbound/flow_files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string root = argv[1];
  const int count = std::atoi(argv[2]);
  const kv::FidoAddress main_address{2, 5020, 1, 0};
  const kv::FidoAddress node{2, 5020, 1041, 0};
  const kv::Settings settings;
  kv::RunState run;
  kv::RunJournal journal;  // never opened: the helper keeps none
  kv::OutboundDirectories directories;
  kv::EventState event;
  const kv::RouteSet routes;
  const kv::RunContext context{settings, routes, run, run.console, journal, directories, event};
  for (int i = 0; i < count; ++i) {
    uint16_t rc = kv::AttachFile(context, main_address, node, "/router/line" + std::to_string(i),
                                 kv::Flavour::kNormal, false, false, root, "", false);
    if (rc != 0) {
      std::fprintf(stderr, "attach %d failed: %u\n", i, rc);
      return 1;
    }
  }
  return 0;
}
