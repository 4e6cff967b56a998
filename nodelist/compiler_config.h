// Reading Tamrel.cfg: KEY = value lines with ";" comments, %NAME%
// replaced by environment variables, keywords matched as prefixes of the
// upper-cased line in a fixed order, and the file searches of the list
// keywords. Lines are read in file order, so BASEDIR applies to the list
// lines after it.
#ifndef KV_NODELIST_COMPILER_CONFIG_H_
#define KV_NODELIST_COMPILER_CONFIG_H_

#include <string>

#include "nodelist/compiler_settings.h"
#include "nodelist/fatal_stop.h"

namespace kv {

// Finds Tamrel.cfg (current directory, then program_dir) and reads it
// into *settings. Returns a set StopRequest on any error.
StopRequest ReadCompilerConfig(const std::string& program_dir, CompilerSettings* settings);

// Applies one line of the file (not empty, not a comment).
StopRequest ApplyConfigLine(const std::string& raw_line, CompilerSettings* settings);

// %NAME% substitution, byte 8 to blank, leading blanks removed.
std::string PrepareConfigLine(const std::string& line);

// Upper case of ASCII and of the Cyrillic letters of code page 866.
std::string UpperCp866(const std::string& text);

}  // namespace kv

#endif  // KV_NODELIST_COMPILER_CONFIG_H_
