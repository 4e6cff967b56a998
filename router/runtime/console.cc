// The console of korvane. See console.h.
#include "router/runtime/console.h"

#include <cstdio>

namespace kv {

// Print and Line hand their text to the sink while one is set, else to stdout; Write bypasses the
// sink, so a sink can call it without recursion.
void Console::Print(const std::string& text) {
  if (diversion_) {
    diversion_(text);
    return;
  }
  Write(text);
}

void Console::Line(const std::string& text) {
  if (diversion_) {
    diversion_(text + "\n");
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Console::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kv
