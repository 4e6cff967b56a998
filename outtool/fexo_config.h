// fexo's settings from the router's configuration file: where the file is
// looked for (the KORVANE directory, else the current directory, else the
// program's), the [FEXO] section with its keywords, and the handful of
// [MAIN] keywords fexo shares with the router. Keywords match by prefix, in
// table order. Paths keep the case they are written in.
#ifndef KV_OUTTOOL_FEXO_CONFIG_H_
#define KV_OUTTOOL_FEXO_CONFIG_H_

#include <string>

#include "outtool/fexo_settings.h"

namespace kv {

// Finds and reads the configuration into *settings; without a file, prints
// the warning and checks the default directories.
FexoStatus ReadFexoConfig(FexoSettings* settings);

// Reads the configuration file `path` into *settings.
FexoStatus ReadFexoConfigFile(const std::string& path, FexoSettings* settings);

// One line made ready for matching: %NAME% replaced from the environment,
// backspaces made blanks, a " ; comment" cut as korvane cuts it, blanks
// around dropped. With `upper` the line is
// upper-cased (ASCII and the Cyrillic letters of code page 866).
std::string PrepareConfigLine(const std::string& raw, bool upper);

// Reads a boolean value; false when it is none of the accepted words.
bool ParseFexoBoolean(const std::string& value, bool* result);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_CONFIG_H_
