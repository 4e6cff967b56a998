// Test helper that plays a running router: opens the nodelist index of the
// directory given, signals that it holds it, keeps it open for the given
// number of milliseconds, signals that it lets go, and closes it.
// Usage: nodeidx_holder <index dir> <milliseconds> <signal file prefix>
#include <cstdlib>
#include <string>

#include "common/files.h"
#include "common/multitask.h"
#include "router/nodeidx/node_index.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  kv::IndexOptions options;
  options.directory = argv[1];
  if (kv::OpenIndex(options) != 0) return 1;
  std::string signal = argv[3];
  if (kv::WriteBlock(signal + ".open", "", 0) != 0) return 1;
  kv::WaitIdle(uint32_t(std::atoi(argv[2])));
  (void)kv::WriteBlock(signal + ".closing", "", 0);
  uint16_t rc = kv::CloseIndex();
  return rc == 0 ? 0 : 1;
}
