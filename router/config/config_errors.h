// The three ways reading the configuration or the route file fails. Each
// prints its console text after an empty line and ends the run with 16;
// the line number counts physical lines, blank and comment lines included.
// A line saying what is wrong follows the text: why the file could not be
// opened, or why the line was refused.
#ifndef KV_ROUTER_CONFIG_CONFIG_ERRORS_H_
#define KV_ROUTER_CONFIG_CONFIG_ERRORS_H_

#include <cstdint>
#include <string>

namespace kv {

// "Can't open file " and the path, then what DOS error `code` means for
// it, then `hint` when not empty.
[[noreturn]] void FailCantOpen(const std::string& path, uint16_t code,
                               const std::string& hint = "");
// "I/O error in " and the path: a read error, or an error closing.
[[noreturn]] void FailIoError(const std::string& path);
// "Error in line " N " of " path, then the noted problem of the line;
// logs "!" "Error in " and the path, and the problem.
[[noreturn]] void FailLine(int32_t line_number, const std::string& path);

// Notes why the line being read is refused ("Unknown keyword NETMIAL"),
// for FailLine. The readers clear it before each line; the last note wins.
void NoteLineProblem(const std::string& text);
void ClearLineProblem();
const std::string& LineProblem();

// Ends the mail run with 16 unless OUTBOUND names a full directory path
// other than the root: without one, packets would go to "/" or wherever the
// run happens to start.
void CheckOutbound(const std::string& config_path);

// The console line of FailLine, for tests.
std::string LineErrorText(int32_t line_number, const std::string& path);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_CONFIG_ERRORS_H_
