// The router's run state: the exit level, the home directory, the clock of
// the run, its command-line options, its console and the header flag, its
// task semaphore and MSGID serial, and the flags the run sequence passes
// between its steps.
#ifndef KV_ROUTER_RUNTIME_RUN_STATE_H_
#define KV_ROUTER_RUNTIME_RUN_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/owned_file.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_options.h"

namespace kv {

// What the run did, for the summary at its end.
struct RunTotals {
  uint32_t packed = 0;           // messages packed into packets
  uint32_t bounced = 0;          // bounces written
  uint32_t receipts = 0;         // audit receipts written
  std::set<uint64_t> busy_nodes;  // nodes found busy, zone:net/node.point packed
  uint32_t errors = 0;           // failures reported, which raise the exit code to 3 or more
};

// What one run of the router changes as it goes. main owns the run's
// instance and hands it down; nothing below reaches it otherwise.
struct RunState {
  uint16_t exit_level = 0;             // ExitLevel: floor for the exit code
  std::string home_directory;          // ends in "/" when not empty
  std::string state_directory;         // STATEDIR, "" for the home directory
  int32_t task_number = 0;             // set by the configuration reader
  bool console_header_shown = true;    // ConsoleHeaderShown
  bool repacked = false;               // repacking took a packet apart
  bool dynamic_rescan = false;         // a generated message was written
  bool scan_dynamic_mail = false;      // scan the dynamic base this run
  bool dynamic_mail_pending = false;   // for the next run (event file)
  bool traffic_log_off = false;        // a traffic log write failed: no more tries
  int32_t utc_offset = 0;              // seconds, UTC minus local
  uint32_t now_packed = 0;             // local now, DOS packed
  int current_slot = 0;                // CurrentSlot: half hour of UTC day
  std::vector<std::string> arguments;  // the command line, as typed
  RunOptions options;                  // what the command line asked for
  RunTotals totals;
  // Packets this run found whole or began itself: only its first append to
  // a packet reads the packet through.
  std::unordered_set<std::string> whole_packets;
  int64_t started_ms = 0;              // MonotonicMs when the run began
  std::optional<uint32_t> msgid_serial;  // the next MSGID serial, from the clock
  Console console;                     // where the run's texts go
  // The task semaphore while the run holds it (a held file cannot move, and
  // the tests reset the run by assigning a fresh one).
  std::unique_ptr<OwnedFile> task_semaphore;

  // Where the files that only live from run to run are kept (task
  // semaphores, run journals, event files, the repack flag), so that the
  // configuration's directory can stay read-only.
  const std::string& StateDirectory() const {
    return state_directory.empty() ? home_directory : state_directory;
  }
  // Raises exit_level to `level`; a higher level stays.
  void RaiseExitLevel(uint16_t level);
  // Raises exit_level to 2 (a node was busy); a higher level stays.
  void RaiseExitLevelBusy() { RaiseExitLevel(kExitBusy); }
};

// The process's run: for korvane's main and the tests' set-up only.
RunState& Run();

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_RUN_STATE_H_
