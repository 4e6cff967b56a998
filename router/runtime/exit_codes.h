// Exit codes of korvane. Library code hands them back to the caller; only
// the program ends the process with one.
#ifndef KV_ROUTER_RUNTIME_EXIT_CODES_H_
#define KV_ROUTER_RUNTIME_EXIT_CODES_H_

#include <cstdint>

namespace kv {

inline constexpr uint16_t kExitOk = 0;
inline constexpr uint16_t kExitBusy = 2;
// A file could not be written (packet, flow or request file, message mark,
// dynamic base, event file): the mail is still here, try again later. Above
// 2, so batch files that test "errorlevel 2" take it for a retry.
inline constexpr uint16_t kExitWriteError = 3;
inline constexpr uint16_t kExitOtherTask = 4;
inline constexpr uint16_t kExitNodelist = 8;
inline constexpr uint16_t kExitFatal = 16;

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_EXIT_CODES_H_
