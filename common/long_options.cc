// See long_options.h.
#include "common/long_options.h"

#include <cstring>

namespace kv {

// Scans the arguments after the program name; a version match is only remembered, because a later
// "--help" still outranks it.
LongOption FindLongOption(int argc, char** argv) {
  LongOption found = LongOption::kNone;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return LongOption::kHelp;
    if (std::strcmp(argv[i], "--version") == 0) found = LongOption::kVersion;
  }
  return found;
}

}  // namespace kv
