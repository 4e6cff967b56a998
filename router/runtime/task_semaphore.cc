// The home directory and the task semaphore. See task_semaphore.h.
#include "router/runtime/task_semaphore.h"

#include <memory>

#include "common/files.h"
#include "common/log.h"
#include "common/owned_file.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

// A run that never took its semaphore (it ended at the configuration)
// still removes a leftover of its task number, but never one a live task
// of the same number holds.
void RemoveLeftoverSemaphore(const RunState& run) {
  int32_t pid = 0;
  if (ProbeOwner(TaskSemaphorePath(run), &pid) == OwnerState::kLive) return;
  (void)DeleteFile(TaskSemaphorePath(run));
}

// The name as it is on disk, for texts that show it.
std::string NameOnDisk(const std::string& path) {
  std::string real;
  return platform::ResolvePath(path, &real) == platform::kDosOk ? real : path;
}

}  // namespace

std::string FindHomeDirectory() {
  std::string home;
  if (platform::GetEnv("KORVANE", &home) && !home.empty()) {
    home = platform::SlashPath(home);
    return home.back() == '/' ? home : home + "/";
  }
  std::string exe = platform::ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

std::string TaskExtension(int32_t task_number) {
  return HexWord(static_cast<uint16_t>(task_number & 0xFFFF)).substr(1);
}

std::string TaskExtension(const RunState& run) { return TaskExtension(run.task_number); }

std::string TaskSemaphorePath(const RunState& run) {
  return run.StateDirectory() + "KORSTART." + TaskExtension(run);
}

uint16_t AcquireTaskSemaphore(RunState& run) {
  if (run.task_number == 0) return kExitOk;
  // Errors are ignored: a semaphore that cannot be made stops nobody.
  run.task_semaphore = std::make_unique<OwnedFile>();
  (void)run.task_semaphore->Create(TaskSemaphorePath(run), OwnerLine("korvane"));
  std::string own = TaskExtension(run);
  platform::DirSearch search;
  platform::DirEntry e;
  for (uint16_t rc = search.First(run.StateDirectory() + "KORSTART.*", 0, &e); rc == 0;
       rc = search.Next(&e)) {
    size_t dot = e.name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : UpperText(e.name.substr(dot + 1));
    if (ext == own) continue;
    const std::string path = run.StateDirectory() + e.name;
    int32_t pid = 0;
    // Only our programs make these names, so one left empty by a crash
    // before this boot is ours too.
    if (RemoveIfDead(path, &pid, true)) {
      const std::string text = "Removed stale task semaphore " + path +
                               (pid != 0 ? " of process " + std::to_string(pid) + ", which is gone"
                                         : " left by a crash");
      run.console.Line(text);
      LogLine(kMarkNotable, text);
      continue;
    }
    run.console.Print("Other task is running! (" + NameOnDisk(path) + ")\n\n");
    LogLine(kMarkError, "Other task is running (" + NameOnDisk(path) + ")");
    return kExitOtherTask;
  }
  return kExitOk;
}

void ReleaseTaskSemaphore(RunState& run) {
  if (run.task_semaphore != nullptr && run.task_semaphore->Held()) {
    run.task_semaphore->Remove();
  } else {
    RemoveLeftoverSemaphore(run);
  }
}

}  // namespace kv
