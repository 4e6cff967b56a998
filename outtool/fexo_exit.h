// The single way fexo ends: the last message, the rescan file that makes
// the mailer look at the outbound again after every command that may have
// changed it, the removal of a busy flag still held, and the exit code.
#ifndef KV_OUTTOOL_FEXO_EXIT_H_
#define KV_OUTTOOL_FEXO_EXIT_H_

#include <string>

#include "outtool/fexo_settings.h"

namespace kv {

// Prints `message` unless empty, touches the rescan file when one is set and
// the command is not the usage text, ADDR or FILE, deletes the held busy
// flag and ends the program with `code`.
[[noreturn]] void FexoExit(const FexoSettings& settings, int code, const std::string& message,
                           const std::string& detail = "");

// Touches the rescan file as FexoExit does; false when that failed (the
// message has been printed).
bool TouchRescanFile(const FexoSettings& settings);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_EXIT_H_
