// fexo's busy flag loop. See fexo_busy.h.
#include "outtool/fexo_busy.h"

#include "common/files.h"
#include "common/platform/platform.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

std::string held_busy_flag;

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
    platform::FileHandle handle;
    uint16_t created = platform::Create(temp, platform::kModeReadWriteDenyNone, &handle);
    // The router holds the node's ".$$$" open while it takes the flag: the
    // node is being locked by another program, which is busy, not an error.
    bool being_locked = created == platform::kDosSharingViolation;
    if (created != 0 && !being_locked) {
      return FexoStop(kFexoInternalBase + 3, "Internal error 3 (" + base + ")");
    }
    if (created == 0) {
      platform::Close(handle);
      if (platform::Rename(temp, flag) == 0) {
        held_busy_flag = flag;
        return FexoContinue();
      }
      // Another fexo may have renamed our common ".$$$" first: gone is fine.
      uint16_t rc = DeleteFileRetry(temp);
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
  held_busy_flag.clear();
}

}  // namespace kv
