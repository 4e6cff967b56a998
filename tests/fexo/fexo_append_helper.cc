// A second writer for the sharing test: appends numbered lines to a flow
// file with the foundation's AppendLine, as the router does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    if (kv::AppendLine(argv[1], "/router/line" + std::to_string(i)) != 0) {
      std::fprintf(stderr, "append %d failed\n", i);
      return 1;
    }
  }
  return 0;
}
