// Taking and releasing busy flags. The temporary file replaces one left over
// by a crash; a failed rename (flag present, or nothing to rename because
// the directory is read-only) counts as busy.
#include "router/outbound/busy_flag.h"

#include <cstdio>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/outbound/outbound_names.h"

namespace kv {
namespace {

// The flag's name as it is on disk, for the log line.
std::string NameOnDisk(const std::string& path) {
  std::string real;
  return platform::ResolvePath(path, &real) == platform::kDosOk ? real : path;
}

// Removes the flag when a killed run of ours left it.
bool RemoveDeadFlag(const std::string& flag) {
  const std::string shown = NameOnDisk(flag);
  int32_t pid = 0;
  if (!RemoveIfDead(flag, &pid)) return false;
  const std::string text =
      "Removed stale busy flag " + shown + " of process " + NumText(pid) + ", which is gone";
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  LogLine(kMarkNotable, text);
  return true;
}

}  // namespace

std::string BusyFlagContent(int32_t task_number) {
  return NumText(task_number) + "\r\n" + OwnerLine("korvane");
}

bool CreateBusyFlag(const std::string& stem, int32_t task_number, OwnedFile* held,
                    bool* took_over_dead) {
  if (took_over_dead != nullptr) *took_over_dead = false;
  const std::string temporary = stem + kTempBusyExtension;
  const std::string flag = stem + kBusyExtension;
  OwnedFile own;
  OwnedFile* file = held != nullptr ? held : &own;
  uint16_t rc = platform::kDosAccessDenied;
  for (int attempt = 0; attempt < RetryCount && IsSharingError(rc); ++attempt) {
    rc = file->Create(temporary, BusyFlagContent(task_number));
  }
  bool taken = rc == 0 && platform::Rename(temporary, flag) == platform::kDosOk;
  if (!taken && rc == 0 && RemoveDeadFlag(flag)) {
    taken = platform::Rename(temporary, flag) == platform::kDosOk;
    if (taken && took_over_dead != nullptr) *took_over_dead = true;
  }
  if (taken) {
    file->SetPath(flag);
    return true;
  }
  file->Release();
  DeleteFile(temporary);
  return false;
}

void RemoveBusyFlag(const std::string& stem, OwnedFile* held) {
  DeleteFileRetry(stem + kBusyExtension);
  if (held != nullptr) held->Release();
}

}  // namespace kv
