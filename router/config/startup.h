// The start-up actions that follow a completely read configuration file:
// the settings derived from it, the real log and its start lines, and the
// opening of the nodelist index with the router's answer to each result.
// The index is reached through an opener installed by the program, so that
// this library does not depend on the index reader.
#ifndef KV_ROUTER_CONFIG_STARTUP_H_
#define KV_ROUTER_CONFIG_STARTUP_H_

#include <cstdint>
#include <functional>
#include <string>

#include "router/config/config_context.h"

namespace kv {

// Opens the nodelist index in `directory` ("/"-terminated) with a maximum
// age in seconds (0: none); returns the index result code (0 open, 401,
// 410, 411, 420, ...).
using IndexOpener = std::function<uint16_t(const std::string& directory, int32_t max_age_seconds,
                                           bool small_memory)>;

// After a failed open: which file it concerns and the system's reason, as
// a line to print under the error, or "".
using IndexFailure = std::function<std::string()>;

// Installs the opener and what tells its failures; without an opener the
// index counts as not found (410).
void SetIndexOpener(IndexOpener opener, IndexFailure failure = nullptr);

// " [task 1]", " [task 1, pid 42]", " [pid 42]" or "" (pid < 0: unknown).
std::string TaskText(int32_t task_number, int32_t pid);

// Own address, dynamic path, catch-all link, /T and /O, DEBUG, buffers,
// address arrow and busy flags.
void CompleteSettings(const ConfigContext& config);

// LogInit with LOGFILE and LOGLEVEL, the empty line, and the start lines:
// begin with the task text, "Using " and, when there are command-line
// arguments, "Options:" with them.
void OpenRunLog(const Settings& settings, RunState& run);

// Prints the empty line, opens the index and acts on its result; returns 8,
// the exit code the run ends with, when the index is unusable and OLDINDEX
// is off, else 0.
[[nodiscard]] uint16_t OpenNodelistIndex(const ConfigContext& config);

// The warning of a run without index; empties the CHECKLISTED list.
void NoIndexWarning(const ConfigContext& config);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_STARTUP_H_
