// The tamreld command line: the arguments joined with blanks and split
// again at blanks outside double quotes; every token an option "/x" or
// "-x" of which only the letter counts: F forced, D debug, S screen, H or ?
// the usage text. Read after Tamrel.cfg, so options add to its settings.
#ifndef KV_NODELIST_COMMAND_LINE_H_
#define KV_NODELIST_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "nodelist/compiler_settings.h"
#include "nodelist/fatal_stop.h"

namespace kv {

// The usage text of -H, -? and --help.
void PrintUsage();

// Splits the joined arguments into tokens; quotes are dropped.
std::vector<std::string> CommandTokens(const std::vector<std::string>& args);

// Applies the options. A usage request prints the usage text and returns
// a stop with code 5 and no message; a bad token a stop with its message.
StopRequest ApplyCommandLine(const std::vector<std::string>& args, CompilerSettings* settings);

}  // namespace kv

#endif  // KV_NODELIST_COMMAND_LINE_H_
