// Taking and releasing busy flags. The temporary file replaces one left over
// by a crash; a failed rename (flag present, or nothing to rename because
// the directory is read-only) counts as busy. Every program uses the same
// temporary name, so it is renamed or removed only by the one holding it.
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
      "Removed stale busy flag " + shown +
      (pid != 0 ? " of process " + NumText(pid) + ", which is gone" : " left by a crash");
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
                    bool* took_over_dead, uint16_t* write_error) {
  if (took_over_dead != nullptr) *took_over_dead = false;
  if (write_error != nullptr) *write_error = 0;
  const std::string temporary = stem + kTempBusyExtension;
  const std::string flag = stem + kBusyExtension;
  OwnedFile own;
  OwnedFile* file = held != nullptr ? held : &own;
  // Only a sharing violation is waited out: on this system an access
  // denied is the directory's permission, which waiting does not change.
  uint16_t rc = platform::kDosSharingViolation;
  for (int attempt = 0; attempt < RetryCount && rc == platform::kDosSharingViolation; ++attempt) {
    rc = file->Create(temporary, BusyFlagContent(task_number));
  }
  uint16_t renamed = rc == 0 ? platform::Rename(temporary, flag) : rc;
  if (renamed != 0 && rc == 0 && RemoveDeadFlag(flag)) {
    renamed = platform::Rename(temporary, flag);
    if (renamed == 0 && took_over_dead != nullptr) *took_over_dead = true;
  }
  if (renamed == 0) {
    file->SetPath(flag);
    return true;
  }
  // Our temporary goes while we hold it; one we did not get is another
  // program's, which a delete by name would take from under it.
  (void)file->Remove();
  // Busy only when another program holds the flag or is taking it: its
  // temporary file in the way, its flag there when we renamed (which may
  // be gone again by now), or ours taken away by one that failed. A flag
  // that could not be written is a write failure.
  const uint16_t code = rc != 0 ? rc : renamed;
  const bool contended = code == platform::kDosLockViolation ||
                         code == platform::kDosSharingViolation ||
                         code == platform::kDosFileExists || code == platform::kDosFileNotFound ||
                         (rc == 0 && renamed == platform::kDosAccessDenied) || FileExists(flag);
  if (!contended && write_error != nullptr) *write_error = code;
  return false;
}

void RemoveBusyFlag(const std::string& stem, OwnedFile* held) {
  DeleteFileRetry(stem + kBusyExtension);
  if (held != nullptr) held->Release();
}

}  // namespace kv
