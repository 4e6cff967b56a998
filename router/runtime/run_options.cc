// The command-line options of the run. See run_options.h.
#include "router/runtime/run_options.h"

namespace kv {

RunOptions& Options() {
  static RunOptions options;
  return options;
}

}  // namespace kv
