// fexo's busy flag loop. See fexo_busy.h.
#include "outtool/fexo_busy.h"

#include "common/files.h"
#include "common/owned_file.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

std::string held_busy_flag;
OwnedFile held_flag_file;  // open with its owner lock while held

// A flag of ours whose fexo or korvane was killed is removed, with a line.
bool RemoveDeadFlag(const std::string& flag) {
  int32_t pid = 0;
  if (!RemoveIfDead(flag, &pid)) return false;
  FexoPrintLine("Removed stale busy flag " + flag + " of process " + NumText(pid) +
                ", which is gone");
  return true;
}

// Waits `seconds` by the clock, in short sleeps.
void WaitSeconds(int seconds) {
  int64_t until = platform::UnixNow() + seconds;
  while (platform::UnixNow() < until) platform::SleepMs(100);
}

}  // namespace

const std::string& HeldBusyFlag() { return held_busy_flag; }

FexoStatus TakeBusyFlag(const FexoSettings& settings, const std::string& base,
                        const std::string& address_text, bool* free) {
  *free = true;
  if (!settings.use_busy || settings.busy_attempts <= 0) return FexoContinue();
  std::string temp = TempBusyFlagName(base);
  std::string flag = BusyFlagName(base);
  for (int attempt = 1; attempt <= settings.busy_attempts; ++attempt) {
    uint16_t created = held_flag_file.Create(temp, OwnerLine("fexo"));
    // Another program holding the node's ".$$$" while it takes the flag is
    // locking the node, which is busy, not an error.
    bool being_locked = created == platform::kDosSharingViolation ||
                        created == platform::kDosLockViolation;
    // Anything else is no sign of another program: a write error, named.
    if (created != 0 && !being_locked) {
      return FexoStop(kFexoIoError, "Can't write to " + temp + ": " + FailureReason(created, temp));
    }
    // No sync before the rename: the owned file gets its size before its
    // owner line, so a line a power failure lost still reads as ours.
    if (created == 0) {
      bool taken = platform::Rename(temp, flag) == 0;
      if (!taken && RemoveDeadFlag(flag)) taken = platform::Rename(temp, flag) == 0;
      if (taken) {
        held_busy_flag = flag;
        held_flag_file.SetPath(flag);
        return FexoContinue();
      }
      // Removed while held: by name it could be another program's by now.
      uint16_t rc = held_flag_file.Remove();
      if (rc != 0 && rc != platform::kDosFileNotFound) {
        return FexoStop(kFexoIoError, "Can't delete file " + temp);
      }
    }
    FexoPrintLine("Busy flag for node " + address_text + " exist.");
    if (settings.busy_wait_seconds != 0 && attempt < settings.busy_attempts) {
      WaitSeconds(settings.busy_wait_seconds);
    }
  }
  *free = false;
  return FexoContinue();
}

void ReleaseBusyFlag() {
  if (held_busy_flag.empty()) return;
  DeleteFileRetry(held_busy_flag);
  held_flag_file.Release();
  held_busy_flag.clear();
}

}  // namespace kv
