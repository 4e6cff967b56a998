// The line pipeline shared by the configuration and the route file: %name%
// substitution from DEFINE names and the environment, tabs to blanks, ";"
// comments outside quotes, trimming, and the DEFINE and UNDEFINE lines,
// which are taken here and never reach the caller.
#ifndef KV_ROUTER_CONFIG_LINE_READER_H_
#define KV_ROUTER_CONFIG_LINE_READER_H_

#include <cstdint>
#include <string>

#include "router/config/config_context.h"
#include "router/config/config_text.h"
#include "router/config/settings.h"

namespace kv {

// The value of a DEFINE name, else of the environment variable of that
// name upper-cased, else "".
std::string LookupDefine(const Settings& settings, const std::string& name);

// Replaces every %name% by LookupDefine(name); "%%" gives "%", an unclosed
// "%" takes the rest of the line as the name. Not rescanned. The result is
// cut to 255 characters.
std::string SubstituteDefines(const Settings& settings, const std::string& line);

// Cuts the line before a ";" that is outside double quotes and either
// first or after a blank.
std::string RemoveComment(const std::string& line);

// Takes a DEFINE or UNDEFINE line (defining or removing the name) and
// returns true; false for any other line, which stays as it is.
bool TakeDefineLine(Settings& settings, const std::string& line);

// Steps 2 to 6 of the pipeline on one physical line; "" when nothing is
// left for the caller. A line left longer than 255 characters is cut
// there (DEFINE values are kept whole, and cut where they are used).
std::string ProcessPhysicalLine(Settings& settings, const std::string& line);

// True when the last line the pipeline gave was cut at 255 characters (or
// its physical line at kMaxPhysicalLine): a path on it is not whole.
bool LineWasCut();

// Stores the next line that is not empty after the pipeline in *line, or
// "" at the end of the file, and returns 0. Counts every physical line in
// *counter. A read error prints "I/O error in " and the file's path and
// returns the exit code 16.
[[nodiscard]] uint16_t ReadLogicalLine(const ConfigContext& config, ConfigText& file,
                                       int32_t* counter, std::string* line);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_LINE_READER_H_
