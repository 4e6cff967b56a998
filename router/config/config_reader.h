// Reading the main configuration file: the section state machine over
// [MAIN], [LINK], [STAT] and [FEXO], then the start-up actions that the
// complete file allows (real log, start lines, nodelist index, route file).
#ifndef KV_ROUTER_CONFIG_CONFIG_READER_H_
#define KV_ROUTER_CONFIG_CONFIG_READER_H_

#include <cstdint>
#include <string>

#include "router/config/config_context.h"

namespace kv {

enum class Section { kNone, kMain, kLink, kStat, kFexo };

// Handles one logical line in section *section (a header moves it).
// Returns false when the line is an error.
bool HandleConfigLine(const ConfigContext& config, Section* section, const std::string& line);

// The configuration file of the run options, with the home directory in
// front when it names no directory.
std::string ConfigurationPath(const RunState& run);

// Reads the configuration file named by the run options into the settings,
// performs the start-up actions and reads the route file. Returns 0, or
// the exit code the run ends with after an error (printed and logged).
[[nodiscard]] uint16_t ReadConfiguration(const ConfigContext& config);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_CONFIG_READER_H_
