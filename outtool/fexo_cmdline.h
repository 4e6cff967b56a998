// fexo's command line: the command word by its first four letters, the
// switches (flavours, direct, netmail, request, busy attempts), and the
// sorting of every other argument into addresses and file arguments, then
// the checks of what each command needs.
#ifndef KV_OUTTOOL_FEXO_CMDLINE_H_
#define KV_OUTTOOL_FEXO_CMDLINE_H_

#include <string>
#include <vector>

#include "outtool/fexo_settings.h"

namespace kv {

// The command for the first argument: FREQ, POLL, SEND, KILL, REST, BACK,
// ADDR, FILE or CHAN by its first four letters in any case; usage otherwise.
FexoCommand CommandFromWord(const std::string& word);

// Parses `args` (the command word first) into *settings. Returns a stop
// status for the errors with their own message; *usage is set when the
// usage text is to be printed instead (settings->command is then kUsage).
FexoStatus ParseFexoCommandLine(const std::vector<std::string>& args, FexoSettings* settings,
                                bool* usage);

// The seventeen lines of the usage text.
const std::vector<std::string>& FexoUsageText();

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_CMDLINE_H_
