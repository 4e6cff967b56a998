// The route file: routing statements (ROUTE..., SEND..., NOSEND, SENDNUL)
// with their optional ?A, ?P and ?F conditions, polls (POLL..., POLLPKT...)
// and SCHED lines, after which every statement belongs to that event's
// schedule. Fills the route set of settings.h.
#ifndef KV_ROUTER_CONFIG_ROUTE_FILE_H_
#define KV_ROUTER_CONFIG_ROUTE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "router/config/config_context.h"
#include "router/config/settings.h"

namespace kv {

// Handles one logical line. `schedule` is the name of the current SCHED
// block ("" before the first) and is updated by SCHED lines. Returns false
// when the statement is an error.
bool HandleRouteLine(const ConfigContext& config, const std::string& line, std::string* schedule);

// The words of a route file line: separated by blanks, tabs and ";".
std::vector<std::string> RouteWords(const std::string& line);

// [*]H or [*]H:M to a minute of the local day; `end` allows 24:00.
bool ParseScheduleTime(const std::string& text, bool end, int32_t utc_offset, uint16_t* minute);
// Day names joined by "|" to the weekday set (bit 0 Sunday).
bool ParseScheduleDays(const std::string& text, uint8_t* days);

// The ROUTE file, with the home directory in front when it names no
// directory.
std::string RouteFilePath(const Settings& settings, const RunState& run);

// Reads the route file named by ROUTE. Returns 0, or 16 after an error
// (printed and logged), the exit code the run ends with.
[[nodiscard]] uint16_t ReadRouteFile(const ConfigContext& config);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_ROUTE_FILE_H_
