// The three ways reading the configuration or the route file fails. Each
// prints its console text after an empty line and returns 16, the exit code
// the run ends with; the line number counts physical lines, blank and
// comment lines included.
// A line saying what is wrong follows the text: why the file could not be
// opened, or why the line was refused.
#ifndef KV_ROUTER_CONFIG_CONFIG_ERRORS_H_
#define KV_ROUTER_CONFIG_CONFIG_ERRORS_H_

#include <cstdint>
#include <string>

#include "router/config/config_context.h"

namespace kv {

// "Can't open file " and the path, then what DOS error `code` means for
// it, then `hint` when not empty.
[[nodiscard]] uint16_t FailCantOpen(const ConfigContext& config, const std::string& path,
                                    uint16_t code, const std::string& hint = "");
// "I/O error in " and the path: a read error, or an error closing.
[[nodiscard]] uint16_t FailIoError(const ConfigContext& config, const std::string& path);
// "Error in line " N " of " path, then the noted problem of the line;
// logs "!" "Error in " and the path, and the problem.
[[nodiscard]] uint16_t FailLine(const ConfigContext& config, int32_t line_number,
                                const std::string& path);

// Notes why the line being read is refused ("Unknown keyword NETMIAL"),
// for FailLine. The readers clear it before each line; the last note wins.
void NoteLineProblem(const std::string& text);
void ClearLineProblem();
const std::string& LineProblem();

// Returns 16 (the mail run ends) unless OUTBOUND names an existing
// directory by a full path other than the root, 0 then: without one,
// packets would go to "/", wherever the run happens to start, or a
// directory no mailer looks in.
[[nodiscard]] uint16_t CheckOutbound(const Settings& settings, RunState& run,
                                     const std::string& config_path);

// The console line of FailLine, for tests.
std::string LineErrorText(int32_t line_number, const std::string& path);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_CONFIG_ERRORS_H_
