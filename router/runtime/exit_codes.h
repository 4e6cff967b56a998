// Exit codes of korvane. Library code hands them back to the caller; only
// the program ends the process with one.
#ifndef KV_ROUTER_RUNTIME_EXIT_CODES_H_
#define KV_ROUTER_RUNTIME_EXIT_CODES_H_

#include <cstdint>

namespace kv {

inline constexpr uint16_t kExitOk = 0;
inline constexpr uint16_t kExitBusy = 2;
// Mail was left where it was: an area, file or directory could not be read
// or written (packet, flow or request file, outbound directory, message
// mark, dynamic base, event file), or a message was refused (a zone the
// outbound can't name, a line break in a file name). Above 2, so batch
// files that test "errorlevel 2" take it for a retry.
inline constexpr uint16_t kExitWriteError = 3;
inline constexpr uint16_t kExitOtherTask = 4;
inline constexpr uint16_t kExitNodelist = 8;
inline constexpr uint16_t kExitFatal = 16;

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_EXIT_CODES_H_
