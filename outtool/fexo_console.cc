// fexo's console output. See fexo_console.h.
#include "outtool/fexo_console.h"

#include <cstdio>

namespace kv {

void FexoPrint(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void FexoPrintLine(const std::string& text) { FexoPrint(text + "\n"); }

}  // namespace kv
