// The command-line options of the run.
#ifndef KV_ROUTER_RUNTIME_RUN_OPTIONS_H_
#define KV_ROUTER_RUNTIME_RUN_OPTIONS_H_

#include <cstdint>
#include <string>

namespace kv {

// Filled by ParseCommandLine, read-only afterwards.
struct RunOptions {
  std::string config_path = "KORVANE.CFG";  // /C, case as given
  bool event_given = false;                 // /E
  std::string event_name;                   // /E, upper case, at most 31
  bool repack_requested = false;            // /R
  std::string repack_mask = "*";            // /R, as typed
  bool node_query = false;                  // /#
  std::string node_query_address;           // /#, as typed
  bool kill_empty_outbounds = false;        // /K
  bool force_old_index = false;             // /O
  bool force_rescan = false;                // /S
  int32_t task_number = -1;                 // /T, -1 when not given
};

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_RUN_OPTIONS_H_
