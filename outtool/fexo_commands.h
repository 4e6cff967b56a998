// The commands of fexo. The per-node ones run once for each address of the
// command line, with the node's base path P and the address text, while
// the node's busy flag is held; ADDR, REST and BACK run once.
#ifndef KV_OUTTOOL_FEXO_COMMANDS_H_
#define KV_OUTTOOL_FEXO_COMMANDS_H_

#include <string>

#include "outtool/fexo_settings.h"

namespace kv {

FexoStatus SendFiles(const FexoSettings& settings, const std::string& base,
                     const std::string& text);
FexoStatus RequestFiles(const FexoSettings& settings, const std::string& base,
                        const std::string& text);
FexoStatus CreatePoll(const FexoSettings& settings, const std::string& base,
                      const std::string& text);
FexoStatus KillMail(const FexoSettings& settings, const std::string& base, const std::string& text);
FexoStatus ChangeFlavour(const FexoSettings& settings, const std::string& base,
                         const std::string& text);
FexoStatus ShowFileNames(const FexoSettings& settings, const std::string& base,
                         const std::string& text);
FexoStatus ShowAddress(const FexoSettings& settings);
FexoStatus RestoreRequests(const FexoSettings& settings);
FexoStatus BackupRequests(const FexoSettings& settings);

// The whole run after the command line: stores the exit code in *code.
FexoStatus RunFexoCommand(const FexoSettings& settings, int* code);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_COMMANDS_H_
