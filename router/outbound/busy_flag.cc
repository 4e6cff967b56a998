// Taking and releasing busy flags. The temporary file replaces one left over
// by a crash; a failed rename (flag present, or nothing to rename because
// the directory is read-only) counts as busy.
#include "router/outbound/busy_flag.h"

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/outbound/outbound_names.h"

namespace kv {

bool CreateBusyFlag(const std::string& stem, int32_t task_number) {
  const std::string temporary = stem + kTempBusyExtension;
  DosFile file;
  AssignName(&file, temporary);
  if (RewriteRetry(&file, platform::kModeReadWriteDenyAll)) {
    const std::string line = NumText(task_number) + "\r\n";
    WriteRetry(&file, line.data(), line.size());
    CloseFile(&file);
  }
  if (platform::Rename(temporary, stem + kBusyExtension) == platform::kDosOk) return true;
  DeleteFile(temporary);
  return false;
}

void RemoveBusyFlag(const std::string& stem) { DeleteFileRetry(stem + kBusyExtension); }

}  // namespace kv
