// The router's command line: options into RunOptions, the usage text, and
// the reports of illegal options.
#ifndef KV_ROUTER_MAIN_COMMAND_LINE_H_
#define KV_ROUTER_MAIN_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "router/runtime/console.h"
#include "router/runtime/run_options.h"

namespace kv {

// The usage text, line by line with "\n".
std::string UsageText();

// Fills *options from `args` (without the program name). Prints "Illegal
// option: " lines for bad arguments (and one empty line after them) and
// logs them. On a help argument prints the usage and exits with 0 at once.
void ParseCommandLine(const std::vector<std::string>& args, RunOptions* options, Console& console);

}  // namespace kv

#endif  // KV_ROUTER_MAIN_COMMAND_LINE_H_
