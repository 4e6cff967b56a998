// Process-wide run state of the router: the exit level and the single
// orderly end Terminate, the home directory, the command-line options, the
// clock state (UTC offset, packed now, CurrentSlot), the console header
// flag, and the flags the run sequence passes between its steps. Depends on
// common only, so the configuration and routing libraries can call
// Terminate without a cycle.
#ifndef KV_ROUTER_MAIN_RUNTIME_H_
#define KV_ROUTER_MAIN_RUNTIME_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Exit codes of korvane.
inline constexpr uint16_t kExitOk = 0;
inline constexpr uint16_t kExitBusy = 2;
// A file could not be written (packet, flow or request file, message mark,
// dynamic base, event file): the mail is still here, try again later. Above
// 2, so batch files that test "errorlevel 2" take it for a retry.
inline constexpr uint16_t kExitWriteError = 3;
inline constexpr uint16_t kExitOtherTask = 4;
inline constexpr uint16_t kExitNodelist = 8;
inline constexpr uint16_t kExitFatal = 16;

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

// The options of this run.
RunOptions& Options();

// The router's run state, one instance per process.
struct RunState {
  uint16_t exit_level = 0;             // ExitLevel: floor for the exit code
  std::string home_directory;          // ends in "/" when not empty
  int32_t task_number = 0;             // set by the configuration reader
  bool console_header_shown = true;    // ConsoleHeaderShown
  bool repacked = false;               // repacking took a packet apart
  bool dynamic_rescan = false;         // a generated message was written
  bool scan_dynamic_mail = false;      // scan the dynamic base this run
  bool dynamic_mail_pending = false;   // for the next run (event file)
  int32_t utc_offset = 0;              // seconds, UTC minus local
  uint32_t now_packed = 0;             // local now, DOS packed
  int current_slot = 0;                // CurrentSlot: half hour of UTC day
  std::vector<std::string> arguments;  // the command line, as typed
};

RunState& Run();

// Shorthands for the fields other Parts name.
inline uint16_t ExitLevel() { return Run().exit_level; }
inline int CurrentSlot() { return Run().current_slot; }
inline bool& ConsoleHeaderShown() { return Run().console_header_shown; }
inline const std::string& HomeDirectory() { return Run().home_directory; }

// Raises ExitLevel to 2 (a node was busy); a higher level stays.
void RaiseExitLevelBusy();
// Raises ExitLevel to `level`; a higher level stays.
void RaiseExitLevel(uint16_t level);

// The single orderly end: logs "+" "end", closes the log, deletes the task
// semaphore when the task number is not 0 (errors ignored; a node query
// leaves semaphores alone, and one a live task of the same number holds is
// kept), and exits with max(ExitLevel, code).
[[noreturn]] void Terminate(uint16_t code);

// Called first by Terminate (the run journal closes itself there).
void SetTerminateHook(void (*hook)());

// $KORVANE with "/" appended, else the directory of the executable.
std::string FindHomeDirectory();
void SetHomeDirectory(const std::string& dir);

// Task number written as three upper-case hex digits ("001", "0FF", "FFF").
std::string TaskExtension(int32_t task_number);
std::string TaskExtension();  // of Run().task_number

// The task semaphore path: home + "KORSTART." + TaskExtension.
std::string TaskSemaphorePath();

// Recomputes utc_offset, now_packed and current_slot from the zone rule
// and the local clock.
void RefreshClock();
// The slot for local minutes of the day and UTC offset (seconds).
int SlotOf(int local_minutes, int32_t utc_offset);

// One empty console line when the header flag is set; clears it.
void ConsoleGap();

// Makes the semaphore (holding the process id, open with an owner lock for
// the run), removes other tasks' semaphores of ours whose process is gone
// (logged with "*"), then ends with 4 when another task's is present,
// naming it.
void AcquireTaskSemaphore();

// Prints the fatal message, logs it and exits with 16 (log closed,
// semaphore kept). Memory exhaustion gives "Out of memory".
[[noreturn]] void FatalError(int number);
[[noreturn]] void FatalOutOfMemory();
// Installs the handlers for std::bad_alloc and std::terminate.
void InstallFatalErrorHandler();

// Whether SMALLMEMORY is on (set by the configuration reader).
void SetSmallMemory(bool on);

// The pseudo-random generator of the run (packet names), seeded from the
// clock at start.
void SeedRandom();
// A number from 0 to range - 1 (0 when range is 0).
uint32_t RandomNumber(uint32_t range);

}  // namespace kv

#endif  // KV_ROUTER_MAIN_RUNTIME_H_
