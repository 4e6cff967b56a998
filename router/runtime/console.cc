// The console of korvane. See console.h.
#include "router/runtime/console.h"

#include <cstdio>

namespace kv {

void Console::Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Console::Line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Console& RouterConsole() {
  static Console console;
  return console;
}

}  // namespace kv
