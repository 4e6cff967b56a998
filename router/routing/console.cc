// Console lines through stdio, flushed so that they interleave correctly
// with the output of the other modules.
#include "router/routing/console.h"

#include <cstdio>

namespace kv {

void ConsoleLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace kv
