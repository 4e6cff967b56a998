// The home directory and the task semaphore that keeps two runs of the same
// task number apart.
#ifndef KV_ROUTER_RUNTIME_TASK_SEMAPHORE_H_
#define KV_ROUTER_RUNTIME_TASK_SEMAPHORE_H_

#include <cstdint>
#include <string>

namespace kv {

struct RunState;

// $KORVANE with "/" appended, else the directory of the executable.
std::string FindHomeDirectory();

// Task number written as three upper-case hex digits ("001", "0FF", "FFF").
std::string TaskExtension(int32_t task_number);
std::string TaskExtension(const RunState& run);  // of run.task_number

// The task semaphore path: home + "KORSTART." + TaskExtension.
std::string TaskSemaphorePath(const RunState& run);

// Makes the semaphore (holding the process id, open with an owner lock in
// run.task_semaphore), removes other tasks' semaphores of ours whose
// process is gone (logged with "*"), then returns 4 when another task's is
// present, naming it; 0 otherwise.
uint16_t AcquireTaskSemaphore(RunState& run);

// Deletes our semaphore; one this run never took is removed only when no
// live task of the same number holds it. Errors are ignored.
void ReleaseTaskSemaphore(RunState& run);

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_TASK_SEMAPHORE_H_
