// The three ways reading the configuration or the route file fails. Each
// prints its console text after an empty line and ends the run with 16;
// the line number counts physical lines, blank and comment lines included.
#ifndef KV_ROUTER_CONFIG_CONFIG_ERRORS_H_
#define KV_ROUTER_CONFIG_CONFIG_ERRORS_H_

#include <cstdint>
#include <string>

namespace kv {

// "Can't open file " and the path.
[[noreturn]] void FailCantOpen(const std::string& path);
// "I/O error in " and the path: a read error, or an error closing.
[[noreturn]] void FailIoError(const std::string& path);
// "Error in line " N " of " path; logs "!" "Error in " and the path.
[[noreturn]] void FailLine(int32_t line_number, const std::string& path);

// Ends the mail run with 16 unless OUTBOUND names a full directory path
// other than the root: without one, packets would go to "/" or wherever the
// run happens to start.
void CheckOutbound(const std::string& config_path);

// The console line of FailLine, for tests.
std::string LineErrorText(int32_t line_number, const std::string& path);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_CONFIG_ERRORS_H_
